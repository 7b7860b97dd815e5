/*
 * Tests build_key_pair_jwt and its helpers. Where the openssl command line is available, it checks
 * the token's header, claims and RS256 signature. Other tests cover determinism across key
 * encryptions and how account and user shape the subject. They also check that every unsupported
 * key form is refused without secrets appearing in errors, along with the base64 forms and the
 * emptying of SecretBytes.
 */
#include "connector/keypair.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "base/process.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPass = "correct horse battery staple";
// Fixed issue time in Unix seconds, so the claims are predictable; the tests expect exp to be 600
// seconds later.
constexpr std::int64_t kNow = 1700000000;

fs::path data_dir() {
  return fs::path(VORN_SOURCE_DIR) / "tests" / "connector" / "data";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string key(const char* name) {
  return read_file(data_dir() / name);
}

// Decodes unpadded base64url by collecting 6 bits per character and emitting a byte whenever 8 are
// buffered, dropping leftover bits. Example: "Zg" gives 12 bits, so one byte comes out and 4 bits
// are dropped. Any other character, padding included, fails the test.
std::string base64url_decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    EXPECT_GE(v, 0) << "not base64url: " << text;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Splits on every dot and keeps empty pieces; text with no dot gives one part. Example: "a..b"
// gives a, an empty part, and b.
std::vector<std::string> split(std::string_view token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = token.find('.', start);
    parts.emplace_back(token.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Runs the openssl command line, which checks our work independently.
class OpensslCheck : public ::testing::Test {
 protected:
  // Skips the test when openssl is not found; otherwise creates a scratch folder under the temp
  // directory, named after the process id.
  void SetUp() override {
    auto program = find_program("openssl");
    if (!program) GTEST_SKIP() << "no openssl command on PATH";
    openssl_ = *program;
    dir_ = fs::temp_directory_path() / fmt::format("vorn_keypair_{}", ::getpid());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped before creating it, so nothing is removed then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProcessOutput openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    // A failed launch records a test failure and returns a default-constructed ProcessOutput so
    // the caller can go on.
    auto out = run_process({openssl_, args, std::nullopt});
    EXPECT_TRUE(out.has_value());
    return out ? *out : ProcessOutput{};
  }

  // The fingerprint as the command line computes it from the public key.
  std::string fingerprint() {
    // Converts the public key to DER, takes its SHA-256 digest and base64-encodes it on one line
    // (-A), then strips any trailing newline and adds the SHA256: prefix.
    const std::string pub = (data_dir() / "rsa_public.pem").string();
    EXPECT_TRUE(openssl({"pkey", "-pubin", "-in", pub, "-outform", "DER", "-out",
                         (dir_ / "pub.der").string()})
                    .success());
    EXPECT_TRUE(openssl({"dgst", "-sha256", "-binary", "-out", (dir_ / "digest").string(),
                         (dir_ / "pub.der").string()})
                    .success());
    ProcessOutput b64 = openssl({"base64", "-A", "-in", (dir_ / "digest").string()});
    EXPECT_TRUE(b64.success());
    std::string text = b64.stdout_bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "SHA256:" + text;
  }

  // Writes the input and the raw signature to files and has openssl verify them with the public
  // key; both the exit status and the "Verified OK" text are required.
  bool verifies(std::string_view signing_input, std::string_view signature) {
    write_file(dir_ / "input", signing_input);
    write_file(dir_ / "signature", signature);
    const ProcessOutput out =
        openssl({"dgst", "-sha256", "-verify", (data_dir() / "rsa_public.pem").string(),
                 "-signature", (dir_ / "signature").string(), (dir_ / "input").string()});
    return out.success() && out.stdout_bytes.find("Verified OK") != std::string::npos;
  }

  fs::path openssl_;
  fs::path dir_;
};

TEST_F(OpensslCheck, TokenHasTheFixedHeaderAndClaimsAndVerifies) {
  auto token =
      build_key_pair_jwt(key("rsa_pbkdf2_sha256.p8"), kPass, "jdoe", "my_org.eu-west.aws", kNow);
  ASSERT_TRUE(token) << display_error(token.error());
  const std::vector<std::string> parts = split(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(base64url_decode(parts[0]), R"({"typ":"JWT","alg":"RS256"})");
  const std::string fp = fingerprint();
  // A 32-byte digest is 44 base64 characters ending in one '=', after the 7-character prefix.
  ASSERT_EQ(fp.size(), 7u + 44u);
  EXPECT_EQ(fp.back(), '=');
  // Compared byte for byte, which fixes the key order exp, iat, iss, sub and the upper-casing;
  // only the account's part before its first dot is kept.
  EXPECT_EQ(base64url_decode(parts[1]),
            fmt::format(R"({{"exp":1700000600,"iat":1700000000,"iss":"MY_ORG.JDOE.{}",)"
                        R"("sub":"MY_ORG.JDOE"}})",
                        fp));
  for (const std::string& part : parts) {
    // base64url without padding, so no part holds '=', '+' or '/'.
    EXPECT_EQ(part.find_first_of("=+/"), std::string::npos) << part;
  }

  const std::string signing_input = parts[0] + "." + parts[1];
  const std::string signature = base64url_decode(parts[2]);
  EXPECT_EQ(signature.size(), 256u);  // a 2048-bit key
  EXPECT_TRUE(verifies(signing_input, signature));
  // A changed input must fail, showing that verifies can reject.
  EXPECT_FALSE(verifies(signing_input + "x", signature));
}

TEST(KeyPairToken, IsDeterministicForAFixedClockWhateverTheEncryption) {
  auto first = build_key_pair_jwt(key("rsa_pbkdf2_sha256.p8"), kPass, "jdoe", "acct", kNow);
  ASSERT_TRUE(first) << display_error(first.error());
  // The same RSA key under other PBES2 parameters gives the same token.
  for (const char* name : {"rsa_pbkdf2_sha256.p8", "rsa_pbkdf2_sha1_aes128.p8", "rsa_scrypt.p8"}) {
    auto again = build_key_pair_jwt(key(name), kPass, "jdoe", "acct", kNow);
    ASSERT_TRUE(again) << name << ": " << display_error(again.error());
    // Identical tokens show the key's encryption has no effect, since RS256 signing with PKCS#1
    // v1.5 padding is deterministic.
    EXPECT_EQ(*again, *first) << name;
  }
  auto later = build_key_pair_jwt(key("rsa_pbkdf2_sha256.p8"), kPass, "jdoe", "acct", kNow + 1);
  ASSERT_TRUE(later);
  // One second later changes iat and exp, so the token differs.
  EXPECT_NE(*later, *first);
}

TEST(KeyPairToken, AccountAndUserParts) {
  struct Case {
    std::string account;
    std::string user;
    std::string sub;
  };
  // Text before the PEM block must be ignored.
  const std::string pem = "some notes before the block\n" + key("rsa_pbkdf2_sha256.p8");
  // The account is cut at its first dot, so ".hidden" leaves an empty prefix. Only ASCII letters
  // are upper-cased, so non-ASCII bytes stay as they are. A quote survives and is JSON-escaped,
  // which is why the expected text goes through append_json_string.
  for (const Case& c : std::vector<Case>{{"xy12345.eu-central-1.aws", "alice", "XY12345.ALICE"},
                                         {".hidden", "bob", ".BOB"},
                                         {"plain", "j\xc3\xb6rg", "PLAIN.J\xc3\xb6RG"},
                                         {"a\"b", "u", "A\"B.U"}}) {
    auto token = build_key_pair_jwt(pem, kPass, c.user, c.account, kNow);
    ASSERT_TRUE(token) << display_error(token.error());
    const std::string claims = base64url_decode(split(*token)[1]);
    std::string sub = "\"sub\":";
    append_json_string(sub, c.sub);
    EXPECT_NE(claims.find(sub + "}"), std::string::npos) << claims;
    // rfind at position 0 serves as a starts-with check.
    EXPECT_EQ(claims.rfind(R"({"exp":1700000600,"iat":1700000000,"iss":)", 0), 0u) << claims;
  }
}

TEST(KeyPairToken, RefusesEveryOtherKindOfKey) {
  const std::string good = key("rsa_pbkdf2_sha256.p8");
  std::string with_headers = good;
  // Puts legacy encryption headers after the BEGIN line of an otherwise valid encrypted block.
  with_headers.insert(
      with_headers.find('\n') + 1,
      "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  struct Case {
    const char* what;
    std::string pem;
    std::string_view pass;
  };
  // Each case must fail with a Decryption error, whatever the reason.
  const std::vector<Case> cases = {
      {"unencrypted PKCS#8", key("rsa_plain.p8"), kPass},
      {"PBES1", key("rsa_pbes1.p8"), kPass},
      {"PBES2 with triple DES", key("rsa_pbes2_des3.p8"), kPass},
      {"PKCS#1 with headers", key("rsa_pkcs1_encrypted.pem"), kPass},
      {"headers in an encrypted PKCS#8 block", with_headers, kPass},
      {"elliptic-curve key", key("ec_pbkdf2.p8"), kPass},
      {"wrong pass phrase", good, "correct horse battery stapler"},
      {"empty pass phrase", good, ""},
      {"no PEM block", "not a key at all", kPass},
      {"a public key", key("rsa_public.pem"), kPass},
      {"damaged body", good.substr(0, 80) + "AAAA" + good.substr(84), kPass},
  };
  for (const Case& c : cases) {
    auto token = build_key_pair_jwt(c.pem, c.pass, "jdoe", "acct", kNow);
    ASSERT_FALSE(token) << c.what;
    EXPECT_EQ(token.error().kind(), ConnectorError::Kind::Decryption)
        << c.what << ": " << debug_format_error(token.error());
    // Neither rendering of the error may contain a piece of the pass phrase, or "MII", the text
    // base64-encoded DER key data usually begins with.
    const std::string shown = debug_format_error(token.error()) + display_error(token.error());
    EXPECT_EQ(shown.find("horse"), std::string::npos) << c.what << ": " << shown;
    EXPECT_EQ(shown.find("MII"), std::string::npos) << c.what << ": " << shown;
  }
}

TEST(KeyPairToken, Base64Forms) {
  EXPECT_EQ(base64_standard(""), "");
  EXPECT_EQ(base64_standard("f"), "Zg==");
  EXPECT_EQ(base64_standard("fo"), "Zm8=");
  EXPECT_EQ(base64_standard("foo"), "Zm9v");
  EXPECT_EQ(base64_standard("\xfb\xff"), "+/8=");
  // The URL form uses '-' and '_' and drops the padding.
  EXPECT_EQ(base64_url("\xfb\xff"), "-_8");
}

TEST(KeyPairToken, SecretBytesAreEmptiedWhenMovedOrWiped) {
  SecretBytes a{std::string(kPass)};
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.view(), kPass);
  EXPECT_TRUE(a.view().empty());  // NOLINT(bugprone-use-after-move): moves leave it empty
  // wipe leaves the value empty, just as a move does.
  b.wipe();
  EXPECT_TRUE(b.view().empty());
}

}  // namespace
}  // namespace vorn
