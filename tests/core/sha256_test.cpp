// SHA-256 against the published test vectors, fed whole and in pieces that cross block and
// padding boundaries, and of a file.
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Feeds the text in pieces of `piece` bytes, the last one shorter. An empty text makes no Update
// call at all, so its vector checks the digest of nothing fed.
std::string Digest(const std::string& text, size_t piece) {
  Common::Sha256 sha;
  for (size_t at = 0; at < text.size(); at += piece) sha.Update(text.data() + at, std::min(piece, text.size() - at));
  return sha.HexDigest();
}

TEST(Sha256, PublishedVectorsInAnyPieces) {
  const struct {
    std::string text;
    const char* digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
       "mnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) {
    // Pieces of 63, 64 and 65 bytes end just before, on and just after each 64-byte block edge. A
    // piece of 1 exercises single-byte feeding, and 1000000 feeds each text in one call.
    for (const size_t piece : {size_t{1000000}, size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
      EXPECT_EQ(Digest(v.text, piece), v.digest) << v.text.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, DigestOfAFileAndOfNone) {
  // Writes the three bytes "abc" into the working directory, so the file's digest must equal the
  // "abc" vector.
  std::ofstream("image.bin", std::ios::binary) << "abc";
  const auto digest = Common::DigestOfFile("image.bin");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size, 3u);
  EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be opened gives a result that tests false instead of a digest.
  EXPECT_FALSE(Common::DigestOfFile("missing.bin"));
}

}  // namespace
