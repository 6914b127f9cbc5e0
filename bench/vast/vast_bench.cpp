// Cost of keeping one winning VAST creative: reading the bidder's markup into the model,
// the JSON store form, and writing the document again for the player.
// Baselines in the same run: copying the markup (what handing it to the task costs
// already) and Boost.JSON parsing the stored form (a tuned parser over similar bytes).

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <string>

#include "ssp/vastxml/inspect.h"
#include "ssp/vastxml/xml_reader.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace {

// Builds a sample inline ad with ten tracking events, one Linear creative and three media files.
// It mixes plain text, escaped entities and CDATA, so reading it takes the parser through each of
// those forms.
std::string Markup() {
    std::string tracking;
    for (const char* event : {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "pause", "mute",
                              "unmute", "fullscreen", "creativeView"}) {
        // Each pass appends one complete Tracking element. The first name, "start", lands both in
        // the event attribute and in the ev= part of its URL. The bare ampersands are legal
        // because they sit inside CDATA.
        tracking += std::string("<Tracking event=\"") + event + "\"><![CDATA[https://track.example.com/e?ev=" +
                    event + "&id=1234567890&price=${AUCTION_PRICE}]]></Tracking>\n";
    }
    // The raw string opens directly with the XML declaration, since XML allows nothing before it,
    // not even a newline. A )" sequence inside the markup would end the literal early.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<VAST version="4.1" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
 <Ad id="20001" adType="video">
  <InLine>
   <AdSystem version="4.1">Example DSP</AdSystem>
   <AdServingId>a532d16d-4d7f-4440-bd29-2ec05553fc80</AdServingId>
   <AdTitle>Spring Sale &amp; More</AdTitle>
   <Advertiser id="adv-1">Example Brand</Advertiser>
   <Description>Fifteen second spot</Description>
   <Pricing model="cpm" currency="USD"><![CDATA[ 25.00 ]]></Pricing>
   <Impression id="imp-1"><![CDATA[https://imp.example.com/i?id=1234567890&price=${AUCTION_PRICE}]]></Impression>
   <Impression id="imp-2"><![CDATA[https://imp2.example.com/pixel?c=abc&d=def]]></Impression>
   <AdVerifications><Verification vendor="omid">
    <JavaScriptResource apiFramework="omid" browserOptional="true"><![CDATA[https://verify.example.com/omid.js]]></JavaScriptResource>
   </Verification></AdVerifications>
   <Extensions><Extension type="waterfall"><Custom>ignored &lt;content&gt;</Custom></Extension></Extensions>
   <Creatives>
    <Creative id="5480" sequence="1" adId="2447226">
     <UniversalAdId idRegistry="Ad-ID" idValue="8465">8465</UniversalAdId>
     <Linear skipoffset="00:00:05">
      <Duration>00:00:15</Duration>
      <TrackingEvents>
)" + tracking +
           R"(      </TrackingEvents>
      <VideoClicks>
       <ClickThrough id="click"><![CDATA[https://brand.example.com/landing?utm_source=dsp]]></ClickThrough>
       <ClickTracking><![CDATA[https://track.example.com/click]]></ClickTracking>
      </VideoClicks>
      <MediaFiles>
       <MediaFile id="m1" delivery="progressive" type="video/mp4" bitrate="500" width="640" height="360" scalable="true" maintainAspectRatio="true"><![CDATA[https://cdn.example.com/v/640x360.mp4]]></MediaFile>
       <MediaFile id="m2" delivery="progressive" type="video/mp4" bitrate="1500" width="1280" height="720"><![CDATA[https://cdn.example.com/v/1280x720.mp4]]></MediaFile>
       <MediaFile id="m3" delivery="streaming" type="application/x-mpegURL" minBitrate="300" maxBitrate="3000" width="1920" height="1080"><![CDATA[https://cdn.example.com/v/master.m3u8]]></MediaFile>
       <Mezzanine delivery="progressive" type="video/mp4" width="1920" height="1080"><![CDATA[https://cdn.example.com/v/mezz.mp4]]></Mezzanine>
      </MediaFiles>
     </Linear>
    </Creative>
   </Creatives>
  </InLine>
 </Ad>
</VAST>)";
}

// Built on the first call and kept for the life of the process, so the benchmarks measure the same
// bytes and later calls return a reference without copying.
const std::string& Doc() {
    static const std::string doc = Markup();
    return doc;
}

void BM_BaselineCopyMarkup(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy = Doc();
        // Passing the pointer out makes the copy observable; otherwise the optimiser could drop
        // the unused string and leave an empty loop.
        benchmark::DoNotOptimize(copy.data());
    }
    // The cast keeps the product signed, as the iteration count is. Throughput here is per byte of
    // markup.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Doc().size()));
}
BENCHMARK(BM_BaselineCopyMarkup);

void BM_BaselineBoostJsonParseStoredForm(benchmark::State& state) {
    // The stored form is prepared before the timed loop, so only the JSON parse is measured.
    const std::string json = vastxmlstructs::ToJson(vastxml::InspectVast(Doc()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(json));
    }
    // Bytes are those of the JSON, not of the markup. To compare with the benchmarks that count
    // markup bytes, use time per iteration rather than bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_BaselineBoostJsonParseStoredForm);

// Times tokenising alone, without building a model; set against BM_InspectVast it shows what the
// model adds.
void BM_XmlTokens(benchmark::State& state) {
    for (auto _ : state) {
        // A reader is used up once it reports the end of input, so each iteration needs a new one.
        vastxml::XmlReader reader(Doc());
        int n = 0;
        while (reader.Next() != vastxml::XmlToken::kEndOfInput) {
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Doc().size()));
}
BENCHMARK(BM_XmlTokens);

void BM_InspectVast(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vastxml::InspectVast(Doc()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Doc().size()));
}
BENCHMARK(BM_InspectVast);

// Adds the JSON output to the work of BM_InspectVast, so the difference between the two is the
// cost of ToJson.
void BM_InspectAndStoreForm(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vastxmlstructs::ToJson(vastxml::InspectVast(Doc())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Doc().size()));
}
BENCHMARK(BM_InspectAndStoreForm);

void BM_ReadStoredFormAndWriteXml(benchmark::State& state) {
    const std::string json = vastxmlstructs::ToJson(vastxml::InspectVast(Doc()));
    for (auto _ : state) {
        // A new model for each iteration keeps FromJson from filling one that still holds the
        // previous round's data. Its construction and destruction count towards the time.
        vastxmlstructs::VastTypes stored;
        benchmark::DoNotOptimize(vastxmlstructs::FromJson(json, stored));
        benchmark::DoNotOptimize(vastxmlstructs::WriteVastXml(stored));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_ReadStoredFormAndWriteXml);

}  // namespace

// Supplies main, which runs the benchmarks registered above; --benchmark_filter picks some of them
// by name.
BENCHMARK_MAIN();
