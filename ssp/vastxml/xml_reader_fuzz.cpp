// Feeds arbitrary bytes to the lenient XML reader and the VAST record reader.
// The first byte picks the record kind; the rest is the markup. Besides crashes and
// sanitizer findings it checks that
//  - tokens stay balanced when the input ends without error,
//  - the JSON store form reads back equal,
//  - what the service serves for a stored unit (records with the parts they kept, or the
//    bidder's document kept as received) reads as XML without error,
//  - writing a read record (compactly) and reading it again is stable after one pass.
//    Indented output is not checked that way: the indentation becomes part of the own text
//    of the one record that has text and child elements (IconClicks).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssp/vastxml/inspect.h"
#include "ssp/vastxml/vast_reader.h"
#include "ssp/vastxml/xml_reader.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void Tokens(std::string_view xml) {
    vastxml::XmlReader reader(xml);
    long depth = 0;
    for (;;) {
        const vastxml::XmlToken token = reader.Next();
        if (token == vastxml::XmlToken::kError) {
            return;
        }
        if (token == vastxml::XmlToken::kEndOfInput) {
            Check(depth == 0);
            return;
        }
        if (token == vastxml::XmlToken::kStartElement) {
            ++depth;
            // Skip every third element to exercise SkipElement too.
            if (depth % 3 == 0 && reader.SkipElement()) {
                --depth;
            }
        } else if (token == vastxml::XmlToken::kEndElement) {
            --depth;
            Check(depth >= 0);
        }
    }
}

/// The whole text reads without error.
void CheckReads(std::string_view xml) {
    vastxml::XmlReader reader(xml);
    for (;;) {
        const vastxml::XmlToken token = reader.Next();
        Check(token != vastxml::XmlToken::kError);
        if (token == vastxml::XmlToken::kEndOfInput) {
            return;
        }
    }
}

void CheckStored(const vastxmlstructs::VastTypes& stored) {
    CheckReads(vastxmlstructs::WriteVastXml(stored));
    vastxmlstructs::VastTypes back;
    Check(!vastxmlstructs::FromJson(vastxmlstructs::ToJson(stored), back));
    Check(back == stored);
}

template <class Root>
void RoundTrip(std::string_view xml, std::optional<Root> vastxmlstructs::VastTypes::*slot) {
    vastxmlstructs::VastTypes stored;
    vastxml::ReadVastRecord(xml, stored.*slot);
    CheckStored(stored);
    if (!(stored.*slot)) {
        return;
    }
    constexpr auto kCompact = vastxmlstructs::XmlLayout::kCompact;
    const std::string compact = vastxmlstructs::WriteVastXml(*(stored.*slot), kCompact);
    CheckReads(compact);
    std::optional<Root> once;
    vastxml::ReadVastRecord(compact, once);
    Check(once.has_value());
    std::optional<Root> twice;
    vastxml::ReadVastRecord(vastxmlstructs::WriteVastXml(*once, kCompact), twice);
    Check(twice == once);
    std::optional<Root> indented;
    vastxml::ReadVastRecord(vastxmlstructs::WriteVastXml(*once), indented);
    Check(indented.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
    Tokens(xml);
    CheckStored(vastxml::InspectVast(xml));
    using vastxmlstructs::VastTypes;
    switch (data[0] % 8) {
        case 0:
            RoundTrip(xml, &VastTypes::VAST2);
            break;
        case 1:
            RoundTrip(xml, &VastTypes::WVAST2);
            break;
        case 2:
            RoundTrip(xml, &VastTypes::VAST3);
            break;
        case 3:
            RoundTrip(xml, &VastTypes::WVAST3);
            break;
        case 4:
            RoundTrip(xml, &VastTypes::VAST4);
            break;
        case 5:
            RoundTrip(xml, &VastTypes::WVAST4);
            break;
        case 6:
            RoundTrip(xml, &VastTypes::VAST41);
            break;
        default:
            RoundTrip(xml, &VastTypes::WVAST41);
            break;
    }
    return 0;
}
