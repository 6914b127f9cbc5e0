/*
 * Both bodies are streamed through a jsonwriter::Writer into a local string, and the line feed is
 * appended only after the outermost object is closed.
 */
#include "ssp/ad/answer_body.h"

#include "ssp/customapi/encode.h"
#include "ssp/jsonwriter/jsonwriter.h"

namespace ad {

std::string AdsBody(const std::map<std::string, customapi::CustomResponse>& ads) {
    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.PlainKey("ads");
    w.BeginObject();
    // The map's own order becomes the order of the output, so nothing is sorted here.
    for (const auto& [imp, winner] : ads) {
        w.Key(imp);
        customapi::WriteResponse(w, winner);
    }
    w.EndObject();
    w.EndObject();
    out.push_back('\n');
    return out;
}

std::string MessageBody(std::string_view message) {
    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.PlainKey("message");
    w.String(message);
    w.EndObject();
    out.push_back('\n');
    return out;
}

}  // namespace ad
