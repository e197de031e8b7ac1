/*
 * Checks Md5Context against fixed digests and against its own results for the same data fed
 * differently. Digest hashes a whole string in a fresh context, which gives the other tests a
 * one-call result to compare with. The remaining tests keep one context alive to exercise the
 * buffering between Update calls and the restoring of state after HexDigest.
 */
#include "installer/md5/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Digest(const std::string& text) {
    Md5Context md5;
    md5.Update(text.data(), text.size());
    return md5.HexDigest();
}

}  // namespace

TEST(Md5Context, MatchesTheReferenceSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5Context, PaddingBoundariesAndPiecewiseFeedingAgree) {
    // 55, 56, 63, 64 and 65 bytes put the closing bytes and length in one or two blocks;
    // feeding byte by byte must give the digest of feeding all at once.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    // 55 bytes, the marker and 8 length bytes fill exactly one block of 64; at 56 the length no
    // longer fits and a second block is needed. Fed singly, the 64th byte finds 63 waiting and
    // triggers the transform.
    for (const auto& c : cases) {
        const std::string text(c.length, 'a');
        EXPECT_EQ(Digest(text), c.digest) << c.length;
        Md5Context md5;
        for (char ch : text) md5.Update(&ch, 1);
        EXPECT_EQ(md5.HexDigest(), c.digest) << c.length;
    }
}

TEST(Md5Context, DigestCanBeReadTwiceAndDataAddedAfterIt) {
    Md5Context md5;
    md5.Update("message ", 8);
    const std::string first = md5.HexDigest();
    EXPECT_EQ(first, Digest("message "));
    EXPECT_EQ(md5.HexDigest(), first);

    md5.Update("digest", 6);
    // Equals the reference digest of "message digest", so neither earlier read left padding in the
    // state.
    EXPECT_EQ(md5.HexDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
}
