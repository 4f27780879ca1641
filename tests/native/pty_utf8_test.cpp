// Decoding terminal output that arrives in arbitrary pieces.
#include <gtest/gtest.h>

#include <random>

#include "pty/utf8.hpp"

namespace vantrel::pty {
namespace {

// The replacement character's three UTF-8 bytes. Expected texts are built from it with one copy
// per rejected byte, so stray_continuation expects R + R.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One scripted run: the chunks are fed in order to a single stream, and texts is indexed by chunk,
// so it needs as many entries as chunks.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  // Bytes of an unfinished sequence are held back and appear in a later chunk's text. For example,
  // euro_split_2_1 yields "" and then the whole euro sign.
  std::vector<std::string> texts;  // what each chunk yields
  std::string at_end;              // what the end of the stream adds
};

TEST(Utf8Stream, ChunkTable) {
  const std::vector<Case> cases = {
      {"ascii", {"hello"}, {"hello"}, ""},
      {"whole_euro", {"\xE2\x82\xAC"}, {"\xE2\x82\xAC"}, ""},
      {"euro_split_1_2", {"a\xE2", "\x82\xAC" "b"}, {"a", "\xE2\x82\xAC" "b"}, ""},
      {"euro_split_2_1", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},
      {"euro_split_1_1_1", {"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}, ""},
      {"four_bytes_split_3_1", {"\xF0\x9F\x98", "\x80"}, {"", "\xF0\x9F\x98\x80"}, ""},
      {"two_bytes_split", {"\xC3", "\xA9"}, {"", "\xC3\xA9"}, ""},
      {"unfinished_at_end", {"x\xE2\x82"}, {"x"}, R},
      {"unfinished_then_ascii", {"\xE2\x82", "A"}, {"", R + "A"}, ""},
      {"invalid_byte", {"a\xFF" "b"}, {"a" + R + "b"}, ""},
      {"stray_continuation", {"\x80\x80"}, {R + R}, ""},
      {"overlong_two_bytes", {"\xC0\xAF"}, {R + R}, ""},
      {"overlong_three_bytes", {"\xE0\x80\xAF"}, {R + R + R}, ""},
      {"surrogate", {"\xED\xA0\x80"}, {R + R + R}, ""},
      {"above_max", {"\xF4\x90\x80\x80"}, {R + R + R + R}, ""},
      {"lead_then_lead", {"\xE2\xE2\x82\xAC"}, {R + "\xE2\x82\xAC"}, ""},
      {"truncated_four_then_valid", {"\xF0\x9F", "\x98" "A"}, {"", R + "A"}, ""},
      {"empty_chunk", {"", "x"}, {"", "x"}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh stream, so bytes held back by one case cannot leak into the next.
    Utf8Stream s;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // A new string for every chunk makes each expectation cover only what that chunk produced.
      std::string out;
      s.decode(c.chunks[i], out);
      EXPECT_EQ(out, c.texts[i]) << c.name << " chunk " << i;
    }
    std::string end;
    // finish flushes whatever is still held. unfinished_at_end turns its dangling two bytes into
    // one R here, and the other cases add nothing.
    s.finish(end);
    EXPECT_EQ(end, c.at_end) << c.name;
  }
}

// However the bytes are cut, the text is the same as decoding them whole.
TEST(Utf8Stream, AnySplitGivesTheSameText) {
  // The sample mixes valid sequences, stray and overlong bytes, a cut sequence, a surrogate and a
  // trailing truncated lead, so finish is exercised too.
  std::string sample = "plain \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9 bad\xFF\xC0 cut\xE2\x82 ok \xED\xA0\x80 end\xF0\x9F";
  Utf8Stream whole_stream;
  std::string whole;
  whole_stream.decode(sample, whole);
  whole_stream.finish(whole);

  // A fixed seed makes every round's cuts reproducible when an assertion fails.
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    Utf8Stream s;
    std::string joined;
    size_t at = 0;
    while (at < sample.size()) {
      // Sizes from 0 to 5 include empty chunks and pieces longer than a four-byte sequence, so
      // cuts land both inside characters and between them.
      size_t n = std::uniform_int_distribution<size_t>(0, 5)(rng);
      n = std::min(n, sample.size() - at);
      // decode appends to joined, just as whole was built by appending decode and then finish
      // output.
      s.decode(std::string_view(sample).substr(at, n), joined);
      at += n;
    }
    s.finish(joined);
    ASSERT_EQ(joined, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace vantrel::pty
