// The real binary against public inputs nobody on the team wrote: IAB's and video players'
// VAST documents won as video creatives and fetched back through the service's wrappers, and
// IAB's example bid responses answered by a stand-in bidder.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ssp/curl/mock_dsp.h"
#include "tests/support/ad_answer.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/text.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using curl::testing::Received;
using curl::testing::Reply;
using namespace std::chrono_literals;

const fs::path kRealWorld = ORVANE_REALWORLD_DIR;

std::vector<fs::path> FilesUnder(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string JsonText(const std::string& s) { return json::serialize(json::value(s)); }

/// The bid request's impression ids.
std::vector<std::string> ImpIds(const std::string& body) {
    std::vector<std::string> ids;
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (!ec && v.is_object() && v.as_object().contains("imp")) {
        for (const auto& imp : v.at("imp").as_array()) {
            ids.emplace_back(imp.at("id").as_string());
        }
    }
    return ids;
}

/// The stand-in bidder's answers. "/vast/<n>" bids 1.00 with the n-th VAST sample as the
/// creative (adid "s<n>", answer id "r<n>", so each has a document key of its own);
/// "/file/<n>" answers the n-th example bid response as published.
Reply Route(const std::vector<std::string>& samples, const std::vector<std::string>& responses,
            const Received& r) {
    static const std::regex kPath("/(vast|file)/([0-9]+)");
    std::smatch m;
    if (!std::regex_match(r.target, m, kPath)) {
        return {.status = 404};
    }
    const std::size_t n = std::stoul(m[2].str());
    if (m[1] == "file") {
        return {.status = 200, .body = responses.at(n)};
    }
    const std::string id = std::to_string(n);
    std::string bids;
    for (const auto& imp : ImpIds(r.body)) {
        bids += std::string(bids.empty() ? "" : ",") + R"({"impid":)" + JsonText(imp) +
                R"(,"price":1,"adid":"s)" + id + R"(","cid":"c","adm":)" + JsonText(samples.at(n)) + "}";
    }
    return {.status = 200,
            .body = R"({"id":"r)" + id + R"(","seatbid":[{"seat":"v","bid":[)" + bids + "]}]}"};
}

// ---- Looking into XML documents with a strict parser -------------------------------------------

struct XmlDoc {
    xmlDocPtr doc = nullptr;
    bool well_formed = false;
    explicit XmlDoc(const std::string& text) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        well_formed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
        xmlFreeParserCtxt(ctxt);
    }
    ~XmlDoc() { xmlFreeDoc(doc); }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;
    xmlNodePtr Root() const { return doc != nullptr ? xmlDocGetRootElement(doc) : nullptr; }
};

std::string Trim(std::string s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

std::string Content(xmlNodePtr node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

template <class F>
void EachElement(xmlNodePtr node, F&& f) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            f(node);
            EachElement(node->children, f);
        }
    }
}

/// Every http(s) link in the text and attribute values of a document.
std::set<std::string> Links(const XmlDoc& doc) {
    static const std::regex kLink(R"(https?://[^\s"'<>]+)");
    std::set<std::string> links;
    auto scan = [&](const std::string& text) {
        for (std::sregex_iterator i(text.begin(), text.end(), kLink), end; i != end; ++i) {
            links.insert(i->str());
        }
    };
    EachElement(doc.Root(), [&](xmlNodePtr e) {
        for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                scan(Content(c));
            }
        }
        for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
            scan(Content(reinterpret_cast<xmlNodePtr>(a)));
        }
    });
    return links;
}

/// A media file: its link and all its attributes.
using MediaFile = std::pair<std::string, std::map<std::string, std::string>>;

std::vector<MediaFile> MediaFiles(const XmlDoc& doc) {
    std::vector<MediaFile> files;
    EachElement(doc.Root(), [&](xmlNodePtr e) {
        if (std::string_view(reinterpret_cast<const char*>(e->name)) != "MediaFile") {
            return;
        }
        MediaFile file{Trim(Content(e)), {}};
        for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
            file.second[reinterpret_cast<const char*>(a->name)] = Content(reinterpret_cast<xmlNodePtr>(a));
        }
        files.push_back(std::move(file));
    });
    return files;
}

/// Path and query of a link the service handed out for its own host.
std::string Target(const std::string& link) {
    const auto scheme = link.find("://");
    const auto slash = link.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : link.substr(slash);
}

class RealWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        for (const auto& path : FilesUnder(kRealWorld / "vast" / "samples", ".xml")) {
            sample_names_->push_back(fs::relative(path, kRealWorld / "vast" / "samples").string());
            samples_->push_back(testsupport::ReadText(path));
        }
        for (const auto& path : FilesUnder(kRealWorld / "openrtb" / "responses", ".json")) {
            response_names_->push_back(path.filename().string());
            responses_->push_back(testsupport::ReadText(path));
        }
        service_ = new testsupport::ServiceProcess;
        service_->env["ORVANE_PUBLIC_HOST"] = "ads.test";
        // One example answers in GBP: a bid takes part only in a currency its DSP
        // entry allows and the exchange has a rate for.
        const std::string rates = service_->workspace + "/rates.json";
        std::ofstream(rates) << R"({"dataAsOf":"2024-03-05","conversions":{"USD":{"GBP":0.79}}})";
        service_->env["ORVANE_CURRENCY_RATES"] = rates;
        service_->Start(ORVANE_SSP_BINARY);
        ready_ = service_->WaitReady();
        bidder_ = new curl::testing::MockDspThread(
            [](const Received& r) { return Route(*samples_, *responses_, r); });
    }
    static void TearDownTestSuite() {
        delete bidder_;
        delete service_;
        bidder_ = nullptr;
        service_ = nullptr;
    }
    void SetUp() override {
        if (service_ == nullptr) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    /// Posts an ad request for `imps` to the bidder path `path`; returns the answer.
    static testsupport::RawResponse AdRequest(const std::string& path, const std::string& imps) {
        const std::string body = R"({"id":"rw","tmax":1000,"imp":)" + imps +
                                 R"(,"site":{"id":"101"},"dsp":[{"id":7,"ver":"2.5","ping_url":")" +
                                 bidder_->Url(path) + R"(","at":1,"cur":["USD","GBP"]}]})";
        auto r =
            testsupport::Exchange(service_->http_port, testsupport::Request("POST", "/ssp_request", body));
        return r ? *r : testsupport::RawResponse{};
    }

    /// A player's fetch of a wrapper's ad tag link; the document is stored beside the
    /// answer, so a fetch that comes too early is repeated.
    static testsupport::RawResponse Fetch(const std::string& link) {
        testsupport::RawResponse r;
        for (int i = 0; i < 60; ++i) {
            auto got = testsupport::Exchange(service_->http_port, testsupport::Request("GET", Target(link)));
            if (got) {
                r = *got;
                if (r.status != 404) {
                    break;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return r;
    }

    static void ServeSample(std::size_t n, std::map<std::string, int>& counts);

    static inline std::vector<std::string>* sample_names_ = new std::vector<std::string>;
    static inline std::vector<std::string>* samples_ = new std::vector<std::string>;
    static inline std::vector<std::string>* response_names_ = new std::vector<std::string>;
    static inline std::vector<std::string>* responses_ = new std::vector<std::string>;
    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline curl::testing::MockDspThread* bidder_ = nullptr;
    static inline bool ready_ = false;
};

/// The root start tag of a document the service writes from its VAST records.
constexpr std::string_view kModelRoot =
    R"(<VAST xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance/xsi" xsi:xsi="" version=")";

/// Wins the n-th sample as a video creative and fetches what the wrapper's ad tag link
/// serves; counts what happened under `counts`. A failure ends this sample only.
void RealWorld::ServeSample(std::size_t n, std::map<std::string, int>& counts) {
    const std::string& sample = (*samples_)[n];
    SCOPED_TRACE((*sample_names_)[n]);
    const auto ads = testsupport::AdsOf(AdRequest(
        "/vast/" + std::to_string(n), R"([{"id":"1","video":{"mimes":["video/mp4"],"protocols":[2,3,7]}}])"));
    ASSERT_EQ(ads.size(), 1u);
    const std::string adm(ads.at("1").at("adm").as_string());
    if (adm == sample) {
        // Neither linear nor overlay part: the creative goes out as the bidder sent it.
        ++counts["passed through unchanged"];
        return;
    }
    static const std::regex kAdTag(R"(<VASTAdTagURI><!\[CDATA\[([^\]]+)\]\]></VASTAdTagURI>)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(adm, m, kAdTag)) << adm;
    const bool overlay = m[1].str().find("/VastWrapper?") != std::string::npos;
    const auto served = Fetch(m[1].str());
    ASSERT_EQ(served.status, 200) << served.body;

    const XmlDoc bidder(sample);
    const XmlDoc doc(served.body);
    ASSERT_TRUE(bidder.well_formed);
    EXPECT_TRUE(doc.well_formed) << served.body;
    ASSERT_NE(doc.Root(), nullptr) << served.body;
    EXPECT_STREQ(reinterpret_cast<const char*>(doc.Root()->name), "VAST");
    if (served.body == sample) {
        ++counts[overlay ? "overlay, served as received" : "linear, served as received"];
    } else {
        EXPECT_FALSE(overlay);
        EXPECT_EQ(served.body.rfind(kModelRoot, 0), 0u) << served.body;
        ++counts["linear, served from the records"];
    }
    const auto served_links = Links(doc);
    for (const auto& link : Links(bidder)) {
        ++counts["links checked"];
        EXPECT_TRUE(served_links.contains(link)) << "missing link " << link << "\nserved:\n" << served.body;
    }
    const auto served_files = MediaFiles(doc);
    for (const auto& file : MediaFiles(bidder)) {
        ++counts["media files checked"];
        EXPECT_NE(std::find(served_files.begin(), served_files.end(), file), served_files.end())
            << "media file not served whole: " << file.first << "\nserved:\n"
            << served.body;
    }
}

TEST_F(RealWorld, EveryVastSampleIsServedWhole) {
    ASSERT_GE(samples_->size(), 80u) << "samples not found under " << kRealWorld;
    std::map<std::string, int> counts;
    for (std::size_t n = 0; n < samples_->size(); ++n) {
        ServeSample(n, counts);
    }
    int documents = 0;
    for (const auto& [what, count] : counts) {
        std::cout << "[ counts   ] " << what << ": " << count << "\n";
        RecordProperty(what, count);
        documents += what.ends_with("checked") ? 0 : count;
    }
    EXPECT_EQ(documents, static_cast<int>(samples_->size()));
    EXPECT_GT(counts["linear, served from the records"], 0);
    EXPECT_GT(counts["linear, served as received"], 0);
    EXPECT_GT(counts["passed through unchanged"], 0);
}

TEST_F(RealWorld, ExampleBidResponsesWinOrGiveNoAd) {
    ASSERT_GE(responses_->size(), 7u) << "responses not found under " << kRealWorld;
    // Both impression ids the examples bid on: "102" (banner) and "2" (native).
    const std::string imps =
        R"([{"id":"102","banner":{"w":300,"h":250}},{"id":"2","banner":{"w":300,"h":250}}])";
    for (std::size_t n = 0; n < responses_->size(); ++n) {
        SCOPED_TRACE((*response_names_)[n]);
        const json::value published = json::parse((*responses_)[n]);
        // The priced bids by impression.
        std::map<std::string, double> priced;
        if (published.as_object().contains("seatbid")) {
            for (const auto& seat : published.at("seatbid").as_array()) {
                for (const auto& bid : seat.at("bid").as_array()) {
                    priced[std::string(bid.at("impid").as_string())] = bid.at("price").to_number<double>();
                }
            }
        }
        const auto ads = testsupport::AdsOf(AdRequest("/file/" + std::to_string(n), imps));
        ASSERT_EQ(ads.size(), priced.size()) << json::serialize(ads);
        for (const auto& [imp, price] : priced) {
            ASSERT_TRUE(ads.contains(imp)) << json::serialize(ads);
            EXPECT_DOUBLE_EQ(ads.at(imp).at("price").to_number<double>(), price);
        }
    }
}

}  // namespace
