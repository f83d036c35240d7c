// Conversion speed of a bucket listing of 50,000 entries (about 16 MiB, the most list-objects
// takes, and within the tree's bounds), generated here.
// Bytes per second are of the XML input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "xmljson/json_render.h"
#include "xmljson/xml_to_json.h"
#include "xmljson/xml_tree.h"

namespace {

// The listing opens with fixed bucket fields, then holds `entries` Contents elements and closes
// the root. The month is i % 12 + 1, so entry 13 gets "02", and the key index is padded to six
// digits.
std::string makeListing(int entries) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://zelt.invalid/doc/2006-03-01/\"><Name>photos</Name>"
      "<Prefix></Prefix><Marker></Marker><MaxKeys>100000</MaxKeys>"
      "<IsTruncated>false</IsTruncated>";
  // A fixed seed makes the generator give the same sequence on every run, so results stay
  // comparable. A zero seed would stay zero under xorshift.
  std::uint64_t random = 88172645463325252u;
  auto nextRandom = [&random] {  // xorshift: the same listing on every run
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  // The snprintf call below writes at most sizeof entry bytes, terminator included.
  char entry[512];
  for (int i = 0; i < entries; ++i) {
    // Each entry makes three draws in a fixed order. Two 64-bit values print as 16 hex digits each
    // to form the ETag, and a third, taken modulo 10000000, gives a Size from 0 to 9999999.
    // Reordering the draws changes the listing.
    const std::uint64_t high = nextRandom();
    const std::uint64_t low = nextRandom();
    std::snprintf(entry, sizeof entry,
                  "<Contents><Key>photos/2024/%02d/img_%06d.jpg</Key>"
                  "<LastModified>2024-05-01T12:34:56.000Z</LastModified>"
                  "<ETag>&quot;%016llx%016llx&quot;</ETag><Size>%llu</Size>"
                  "<Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID>"
                  "<DisplayName>owner</DisplayName></Owner>"
                  "<StorageClass>STANDARD</StorageClass></Contents>",
                  i % 12 + 1, i, static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low),
                  static_cast<unsigned long long>(nextRandom() % 10000000));
    xml += entry;
  }
  xml += "</ListBucketResult>";
  return xml;
}

// The function-local static builds the 50000-entry listing on first use only, so the benchmarks
// share it and none times its generation.
const std::string& listing() {
  static const std::string xml = makeListing(50000);
  return xml;
}

void BM_XmlToJson(benchmark::State& state) {
  const std::string& xml = listing();
  for (auto _ : state) benchmark::DoNotOptimize(xmlToJson(xml));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_XmlToJson)->Unit(benchmark::kMillisecond);

// The form list-objects uses: the text handed over in pieces, never held whole.
void BM_XmlToJsonInPieces(benchmark::State& state) {
  const std::string& xml = listing();
  for (auto _ : state) {
    std::size_t written = 0;
    // The callback only adds up the piece sizes, so the time is the conversion's and not that of
    // storing its output. DoNotOptimize keeps both the status and the count alive.
    const Status rendered =
        xmlToJson(xml, [&written](std::string_view piece) { written += piece.size(); });
    benchmark::DoNotOptimize(rendered);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_XmlToJsonInPieces)->Unit(benchmark::kMillisecond);

// The two steps apart, to see where the time goes.
void BM_BuildXmlTree(benchmark::State& state) {
  const std::string& xml = listing();
  // The tree is built with std::uint32_t as its type argument, the same instantiation the render
  // benchmark uses.
  for (auto _ : state) benchmark::DoNotOptimize(buildXmlTree<std::uint32_t>(xml));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_BuildXmlTree)->Unit(benchmark::kMillisecond);

void BM_RenderTreeJson(benchmark::State& state) {
  const std::string& xml = listing();
  // The tree is built once, outside the loop, so only rendering is timed. Bytes are still counted
  // against the XML input, so all four rates share one base.
  const auto tree = buildXmlTree<std::uint32_t>(xml);
  for (auto _ : state) benchmark::DoNotOptimize(renderTreeJson(tree));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_RenderTreeJson)->Unit(benchmark::kMillisecond);

}  // namespace
