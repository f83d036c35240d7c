// How fast the TOML reader decodes a credentials file, and a large document
// of strings, numbers and arrays (bytes per second).
#include <benchmark/benchmark.h>

#include <string>

#include "config.h"
#include "tomlreader/document_reader.h"

namespace {

// The text is built once at namespace scope, so every iteration decodes the same bytes, and its
// size is what the byte rate after the loop counts.
const std::string kCredentials =
    "# zelt credentials\n"
    "zelt_access_key_id = \"AKIDZELTBENCH0001\"\n"
    "zelt_secret_access_key = 'zScgo1Mf5LnJ8/PlVw8Pp/FmWi8NbQ5ZgBXMLMRK'\n"
    "endpoint = \"https://zelt.example.com/\"\n";

// Each of the 20000 tables repeats one shape with its index spliced in: escapes in a basic string,
// a trailing comment, backslashes in a literal string, digit separators, an exponent and arrays
// nested in an array.
std::string largeDocument() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    text += "[table" + n + "]\n";
    text += "name = \"value \\u00e9\\t" + n + "\" # comment\n";
    text += "path = 'C:\\dir\\" + n + "'\n";
    text += "count = " + n + "_000\nratio = 0." + n + "e-3\n";
    text += "list = [ [ 1, 2, 3 ], [ \"a\", \"b\" ] ]\n";
  }
  return text;
}

void parseCredentials(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh config for each iteration, so no decode starts from values the previous one set.
    config settings;
    benchmark::DoNotOptimize(decodeCredentials(kCredentials, settings));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCredentials.size()));
}
BENCHMARK(parseCredentials);

void parseLargeDocument(benchmark::State& state) {
  const std::string text = largeDocument();
  // Parsing once before timing reports a document that fails as an error instead of timing the
  // failure path.
  if (!parseTOMLDocument(text)) state.SkipWithError("the document does not parse");
  for (auto _ : state) benchmark::DoNotOptimize(parseTOMLDocument(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseLargeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
