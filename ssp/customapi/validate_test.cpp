/*
 * Runs the impression checks over a table of small records, one per outcome, and then pins the
 * message texts. Most records start from a copy of a valid, empty impression and add slots to it,
 * while the video cases come from a helper.
 */
#include "ssp/customapi/validate.h"

#include <gtest/gtest.h>

namespace {

using customapi::Impression;

// Builds an impression that passes the ID and asset count checks, so the result depends on the
// video's fields alone.
Impression WithVideo(std::vector<std::string> mimes, std::int64_t protocol,
                     std::vector<std::int64_t> protocols) {
    Impression imp;
    imp.ID = "1";
    imp.Video.emplace();
    imp.Video->Mimes = std::move(mimes);
    imp.Video->Protocol = protocol;
    imp.Video->Protocols = std::move(protocols);
    return imp;
}

TEST(ValidateImpression, Cases) {
    Impression none;
    none.ID = "1";
    Impression no_id = none;
    // This record also has two assets and a video without mimes, so it yields the ID error only if
    // the ID is checked before both.
    no_id.ID.clear();
    no_id.Banner.emplace();
    no_id.Video.emplace();
    Impression banner_video = none;
    banner_video.Banner.emplace();
    // The video is left without mimes, so the expected multiple-assets error also shows that the
    // count is checked before the video.
    banner_video.Video.emplace();
    Impression banner_native = none;
    banner_native.Banner.emplace();
    banner_native.Native.emplace();
    Impression banner_audio = none;
    banner_audio.Banner.emplace();
    banner_audio.Audio.emplace();
    Impression audio_only = none;
    audio_only.Audio.emplace();

    const struct {
        const char* name;
        Impression imp;
        // A default-constructed code, written {} in the table, means success.
        boost::system::error_code want;
    } cases[] = {
        {"no id (checked first)", no_id, customapi::ErrInvalidImpNoID},
        {"nothing", none, {}},
        {"audio only", audio_only, {}},
        {"banner and audio", banner_audio, {}},
        {"banner and video", banner_video, customapi::ErrInvalidImpMultiAssets},
        {"banner and native", banner_native, customapi::ErrInvalidImpMultiAssets},
        {"video without mimes", WithVideo({}, 2, {}), customapi::ErrInvalidVideoNoMimes},
        {"video without protocols", WithVideo({"video/mp4"}, 0, {}), customapi::ErrInvalidVideoNoProtocols},
        {"video with protocol", WithVideo({"video/mp4"}, 2, {}), {}},
        {"video with protocols", WithVideo({"video/mp4"}, 0, {2, 3}), {}},
    };
    for (const auto& c : cases) {
        // Equality covers both the number and the category, and the case name is printed on
        // failure to identify the row.
        EXPECT_EQ(customapi::Validate(c.imp), c.want) << c.name;
    }
    // Banner counts as 1 and audio adds nothing, which is why that pair passes validation.
    EXPECT_EQ(customapi::assetCount(banner_audio), 1);
}

TEST(ValidateImpression, Messages) {
    EXPECT_EQ(customapi::ErrInvalidImpNoID.message(), "CustomRequest: impression ID missing");
    EXPECT_EQ(customapi::ErrInvalidImpMultiAssets.message(), "CustomRequest: impression has multiple assets");
    EXPECT_EQ(customapi::ErrInvalidVideoNoMimes.message(), "CustomRequest: video has no mimes");
    EXPECT_EQ(customapi::ErrInvalidVideoNoProtocols.message(), "CustomRequest: video protocols missing");
}

}  // namespace
