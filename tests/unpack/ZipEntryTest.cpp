// ZIP entries with passwords (ZipCrypto, WinZip AES from 7zz) and entries whose sizes or
// headers do not hold what the central directory says.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "support/CaseName.h"
#include "support/Sanitized.h"
#include "unpack/HelperRun.h"
#include "unpack/ZipBuilder.h"

namespace plimsa::unpack::test {
namespace {

using plimsa::test::ScratchFolder;
using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8;
}

// Where the stored bytes of the first entry of an archive begin.
std::size_t firstDataOffset(const std::string& zip) { return 30 + le16(zip, 26) + le16(zip, 28); }

// True when `password` passes the WinZip AES verifier of the first entry (AES-256 as 7zz
// writes it): one wrong password in 65,536 does, and a test must not depend on chance.
bool passesAesVerifier(const std::string& zip, const std::string& password) {
  const std::size_t data = firstDataOffset(zip);
  std::uint8_t derived[66];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(zip.data() + data), 16, 1000, EVP_sha1(), 66, derived);
  return derived[64] == static_cast<std::uint8_t>(zip[data + 16]) && derived[65] == static_cast<std::uint8_t>(zip[data + 17]);
}

class ZipEntries : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string out = scratch.file("out");
  std::string text;
  void SetUp() override {
    std::filesystem::create_directory(out);
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the secret text\n";
    writeFile(scratch.file("secret.txt"), text);
    writeFile(scratch.file("tiny.txt"), "tiny");
  }
  // An archive 7zz writes with the password "Secret".
  std::string sevenZip(const std::string& name, const std::string& method,
                       const std::vector<std::string>& files = {"tiny.txt", "secret.txt"}) {
    const std::string path = scratch.file(name);
    std::vector<std::string> command = {"/usr/bin/7zz", "a", "-tzip", "-mem=" + method, "-pSecret", path};
    for (const auto& file : files) command.push_back(scratch.file(file));
    EXPECT_EQ(runTool(command, scratch.file("log")), 0);
    return path;
  }
  std::string write(const std::string& name, const std::string& bytes) {
    writeFile(scratch.file(name), bytes);
    return scratch.file(name);
  }
  HelperRun extract(const std::string& path, const std::vector<std::string>& passwords) {
    return runHelper("extract", {"zip", {path}, out, "archive", passwords});
  }
};

class ZipPasswords : public ZipEntries, public ::testing::WithParamInterface<std::string> {};

TEST_P(ZipPasswords, TrialOnArchivesOf7zz) {
  const std::string method = GetParam();
  const std::string path = sevenZip(method + ".zip", method);
  const HelperRun none = runHelper("list", {"zip", {path}, "", "a", {}});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.lines.empty());

  const HelperRun run = extract(path, {"wrong", "Secret"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "try 1", "opened 1", "done 2 0"}));
  EXPECT_TRUE(filesBelow(out) == (Files{{"secret.txt", text}, {"tiny.txt", "tiny"}}));
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);

  const HelperRun wrong = extract(path, {"wrong", "also wrong"});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_EQ(wrong.answers(), (Lines{"try 0", "try 1", "done 0 0"}));
  EXPECT_TRUE(filesBelow(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipPasswords, ::testing::Values("AES256", "AES128", "ZipCrypto"),
                         [](const auto& info) { return plimsa::test::caseName(info.param); });

TEST_F(ZipEntries, OneWrongPasswordForAes) {
  const std::string path = sevenZip("aes.zip", "AES256");
  const std::string zip = readFile(path);
  std::string wrong = "wrong";
  for (int i = 0; passesAesVerifier(zip, wrong); ++i) wrong = "wrong" + std::to_string(i);
  const HelperRun run = extract(path, {wrong});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "done 0 0"}));
}

TEST_F(ZipEntries, AnAesEntryThatFailsItsAuthenticationCodeUnderEveryPasswordIsThePasswords) {
  std::string zip = readFile(sevenZip("aes.zip", "AES256", {"tiny.txt"}));
  // Salt 16, verifier 2, payload 4, code 10: the payload is spoilt, the verifier is not. A
  // wrong password that passes the verifier by chance fails the code just so, and no entry
  // ever checked out under the one password tried: the password is what is reported.
  zip[firstDataOffset(zip) + 18] ^= 0x01;
  const HelperRun run = extract(write("damaged.zip", zip), {"Secret"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", line("bad", "", "tiny.txt"), "done 0 1"}));
  EXPECT_TRUE(filesBelow(out).empty());
}

TEST_F(ZipEntries, ADamagedEntryAfterOneThatCheckedOutUnderThePasswordIsDamage) {
  std::string zip = readFile(sevenZip("aes.zip", "AES256", {"tiny.txt", "secret.txt"}));
  // The byte before the central directory is the last of tiny.txt's authentication code (7zz
  // stores it last). The trial on it accepts the one password by its verifier; secret.txt
  // then checks out under it and proves it, so tiny.txt is damaged.
  const std::size_t firstCentral = zip.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(firstCentral, std::string::npos);
  zip[firstCentral - 1] ^= 0x01;
  const HelperRun run = extract(write("damaged.zip", zip), {"Secret"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", line("bad", "", "tiny.txt"), "done 1 1"}));
  EXPECT_TRUE(filesBelow(out) == (Files{{"secret.txt", text}}));
}

TEST_F(ZipEntries, EntriesUnderDifferentPasswords) {
  ZipItem first = ZipItem::storedFile("first.txt", "opened by the first");
  first.flags = 1;
  first.stored = zipCryptoEncrypt("one", first.plain, static_cast<std::uint8_t>(crcOf(first.plain) >> 24));
  ZipItem second = ZipItem::storedFile("second.txt", "opened by the second password");
  second.flags = 1;
  second.stored = zipCryptoEncrypt("two", second.plain, static_cast<std::uint8_t>(crcOf(second.plain) >> 24));
  const std::string path = write("two.zip", buildZip({first, second}));
  // "two" must not pass the check byte of the first entry by chance.
  ASSERT_NE(zipCryptoCheck("two", first.stored), static_cast<std::uint8_t>(crcOf(first.plain) >> 24));
  const HelperRun run = extract(path, {"one", "two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", "done 2 0"}));
  EXPECT_EQ(readFile(out + "/second.txt"), "opened by the second password");
}

TEST_F(ZipEntries, AWrongPasswordThatPassesTheCheckByteIsCaughtByTheCrc) {
  ZipItem item = ZipItem::deflated("entry.txt", text);
  item.flags = 1;
  const auto check = static_cast<std::uint8_t>(crcOf(text) >> 24);
  item.stored = zipCryptoEncrypt("right", item.stored, check);
  std::string lucky;
  for (int i = 0; lucky.empty(); ++i) {
    const std::string candidate = "w" + std::to_string(i);
    if (zipCryptoCheck(candidate, item.stored) == check) lucky = candidate;
  }
  const HelperRun run = extract(write("lucky.zip", buildZip({item})), {lucky, "right"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "try 1", "opened 1", "done 1 0"}));
  EXPECT_TRUE(readFile(out + "/entry.txt") == text);
}

// A stored ZipCrypto entry under `password` whose check byte `lucky` passes as well: the seed
// of its encryption header is chosen until it does (about one seed in 256).
ZipItem luckyEntry(const std::string& name, const std::string& data, const std::string& password,
                   const std::string& lucky) {
  ZipItem item = ZipItem::storedFile(name, data);
  item.flags = 1;
  const auto check = static_cast<std::uint8_t>(crcOf(data) >> 24);
  std::uint32_t seed = 1;
  for (;; ++seed) {
    const std::string start = zipCryptoEncrypt(password, "", check, seed);
    if (zipCryptoCheck(lucky, start) == check) break;
  }
  item.stored = zipCryptoEncrypt(password, data, check, seed);
  return item;
}

TEST_F(ZipEntries, AnEntryThatFailsItsCrcWithTheChosenPasswordTriesTheOthers) {
  // The trial proves "one" on the smaller entry; the larger one is under "two", and "one"
  // passes its check byte by chance, so its data comes out wrong with "one".
  ZipItem first = ZipItem::storedFile("first.txt", "opened by one");
  first.flags = 1;
  first.stored = zipCryptoEncrypt("one", first.plain, static_cast<std::uint8_t>(crcOf(first.plain) >> 24));
  const ZipItem second = luckyEntry("second.txt", text, "two", "one");
  const HelperRun run = extract(write("lucky.zip", buildZip({first, second})), {"one", "two"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", "opened 1", "done 2 0"}));
  EXPECT_TRUE(filesBelow(out) == (Files{{"first.txt", "opened by one"}, {"second.txt", text}}));
}

TEST_F(ZipEntries, LuckyWrongPasswordsOfALargeEntryAreWrongPasswordsNotDamage) {
  // Over 64 MiB stored, the trial decodes the first chunk only: a wrong password that passes
  // ZipCrypto's check byte by chance passes it, and the whole entry then fails its CRC under
  // every password tried. 7zz encrypts the entry, so the test stays quick under the sanitizers.
  std::string data = text;
  while (data.size() < (std::size_t{64} << 20)) data += data;
  data.resize((std::size_t{64} << 20) + 1000);
  writeFile(scratch.file("big.txt"), data);
  const std::string path = scratch.file("big.zip");
  ASSERT_EQ(runTool({"/usr/bin/7zz", "a", "-tzip", "-mm=Copy", "-mem=ZipCrypto", "-pright", path, scratch.file("big.txt")},
                    scratch.file("log")),
            0);
  const std::string head = readFile(path).substr(0, 4096);
  const std::size_t start = firstDataOffset(head);
  const std::string encryptionHeader = head.substr(start, 12);
  // The helper takes the CRC's high byte, or with a data descriptor the time's, as the check.
  const auto flags = le16(head, 6);
  const auto crcHigh = static_cast<std::uint8_t>(crcOf(data) >> 24);
  const auto timeHigh = static_cast<std::uint8_t>(head[11]);
  const auto passes = [&](const std::string& password) {
    const std::uint8_t check = zipCryptoCheck(password, encryptionHeader);
    return check == crcHigh || ((flags & 8) != 0 && check == timeHigh);
  };
  ASSERT_TRUE(passes("right"));
  std::vector<std::string> lucky;
  for (int i = 0; lucky.size() < 2; ++i) {
    if (passes("w" + std::to_string(i))) lucky.push_back("w" + std::to_string(i));
  }
  std::string unlucky = "unlucky";
  for (int i = 0; passes(unlucky); ++i) unlucky = "unlucky" + std::to_string(i);

  struct Case {
    std::vector<std::string> passwords;
    Lines answers;
  };
  const std::vector<Case> cases = {
      {{lucky[0]}, {"try 0", "opened 0", line("bad", "", "big.txt"), "done 0 1"}},
      {{unlucky, lucky[0], lucky[1]}, {"try 0", "try 1", "opened 1", line("bad", "", "big.txt"), "done 0 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passwords.size());
    const HelperRun run = extract(path, c.passwords);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.answers(), c.answers);
    EXPECT_TRUE(filesBelow(out).empty());
  }
}

TEST_F(ZipEntries, ALuckyWrongPasswordThatPassedTheTrialOfALargeEntryGivesWayToTheRightOne) {
  // Over 64 MiB stored, the trial decodes the first chunk only, which no CRC covers: the
  // lucky password passes it, and only the extraction finds it wrong.
  if (plimsa::test::sanitized) {
    GTEST_SKIP() << "decrypting 64 MiB a byte at a time takes minutes under the sanitizers; the retry after a "
                    "failed CRC is the one the test above takes there";
  }
  std::string data = text;
  while (data.size() < (std::size_t{64} << 20)) data += data;
  data.resize(std::size_t{64} << 20);
  const ZipItem big = luckyEntry("big.txt", data, "right", "lucky");
  const HelperRun run = extract(write("big.zip", buildZip({big})), {"lucky", "right"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", "opened 1", "done 1 0"}));
  EXPECT_TRUE(readFile(out + "/big.txt") == data);
}

TEST_F(ZipEntries, TheCheckByteMayBeTheTimesHighByteWithADataDescriptor) {
  ZipItem item = ZipItem::storedFile("described.txt", "after the data");
  item.flags = 1 | 8;
  item.stored = zipCryptoEncrypt("pw", item.plain, static_cast<std::uint8_t>(item.dosTime >> 8));
  ASSERT_NE(static_cast<std::uint8_t>(item.dosTime >> 8), static_cast<std::uint8_t>(crcOf(item.plain) >> 24));
  const HelperRun run = extract(write("described.zip", buildZip({item})), {"pw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(out + "/described.txt"), "after the data");
}

TEST_F(ZipEntries, EmptyEncryptedEntriesHaveNoTrial) {
  ZipItem empty = ZipItem::storedFile("empty", "");
  empty.flags = 1;
  empty.stored = zipCryptoEncrypt("pw", "", 0);
  const std::string path = write("empty.zip", buildZip({empty}));
  const HelperRun right = extract(path, {"x", "pw"});
  EXPECT_EQ(right.status, 0);
  EXPECT_EQ(right.answers(), (Lines{"done 1 0"}));
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  std::vector<std::string> wrong;
  for (int i = 0; wrong.size() < 2; ++i)
    if (zipCryptoCheck("n" + std::to_string(i), empty.stored) != 0) wrong.push_back("n" + std::to_string(i));
  const HelperRun none = extract(path, wrong);
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.answers(), (Lines{"done 0 0"}));
  EXPECT_TRUE(filesBelow(out).empty());
}

TEST_F(ZipEntries, AesDataTooShortForItsHeaderMakesTheArchiveDamaged) {
  ZipItem item = ZipItem::storedFile("short", "");
  item.stored = std::string(27, 'x');  // 16 salt + 2 verifier + 10 code need 28
  item.plain = "1";
  item.flags = 1;
  item.method = 99;
  std::string field;
  put16(field, 0x9901);
  put16(field, 7);
  put16(field, 2);
  field += "AE";
  field += '\x03';
  put16(field, 0);
  item.centralExtra = field;
  const HelperRun run = extract(write("short.zip", buildZip({item})), {"pw"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "done 0 0"}));
}

TEST_F(ZipEntries, SizesThatLie) {
  ZipItem longer = ZipItem::deflated("longer.txt", text);
  longer.size = 100;  // holds far more than it says
  ZipItem shorter = ZipItem::storedFile("shorter.txt", "0123456789");
  shorter.size = 20;  // holds less
  ZipItem good = ZipItem::storedFile("good.txt", "good");
  ZipItem misplaced = ZipItem::storedFile("misplaced.txt", "x");
  misplaced.offset = 3;  // no local header there
  const HelperRun run = extract(write("lies.zip", buildZip({longer, shorter, good, misplaced})), {});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (Lines{line("bad", "", "longer.txt"), line("bad", "", "shorter.txt"),
                                  line("bad", "", "misplaced.txt"), "done 1 3"}));
  EXPECT_EQ(filesBelow(out), (Files{{"good.txt", "good"}}));
}

}  // namespace
}  // namespace plimsa::unpack::test
