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

// The salt length of the first entry's WinZip AES encryption, by the strength its local AES
// extra field gives: 8, 12 or 16 bytes.
std::size_t aesSaltLength(const std::string& zip) {
  const std::size_t extra = 30 + le16(zip, 26);
  for (std::size_t at = extra; at + 4 <= extra + le16(zip, 28);) {
    if (le16(zip, at) == 0x9901) return 4 * static_cast<std::uint8_t>(zip[at + 8]) + 4;
    at += 4 + le16(zip, at + 2);
  }
  return 0;
}

// The WinZip AES verifier `password` gives the first entry, whose stored bytes begin with the
// salt and then the stored verifier.
std::string aesVerifier(const std::string& zip, const std::string& password) {
  const std::size_t salt = aesSaltLength(zip);
  const std::size_t derivedLength = 4 * salt + 2;
  std::uint8_t derived[66];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(zip.data() + firstDataOffset(zip)), static_cast<int>(salt),
                    1000, EVP_sha1(), static_cast<int>(derivedLength), derived);
  return std::string(reinterpret_cast<const char*>(derived + derivedLength - 2), 2);
}

// True when `password` passes the WinZip AES verifier of the first entry: one wrong password
// in 65,536 does, and a test must not depend on chance.
bool passesAesVerifier(const std::string& zip, const std::string& password) {
  return aesVerifier(zip, password) == zip.substr(firstDataOffset(zip) + aesSaltLength(zip), 2);
}

// True when `password` passes the check of the archive's first entry (or of the entry whose
// local header `zip` starts at) as the helper makes it: the WinZip AES verifier, or ZipCrypto's
// check byte against the high byte of the entry's CRC (`crc`) or, with a data descriptor, of
// its time.
bool passesCheck(const std::string& zip, std::uint32_t crc, const std::string& password) {
  if (le16(zip, 8) == 99) return passesAesVerifier(zip, password);
  const std::uint8_t check = zipCryptoCheck(password, zip.substr(firstDataOffset(zip), 12));
  return check == static_cast<std::uint8_t>(crc >> 24) ||
         ((le16(zip, 6) & 8) != 0 && check == static_cast<std::uint8_t>(zip[11]));
}

// About `bytes` bytes of text that Deflate only halves: rows of pseudo-random hex digits, the
// same in every run.
std::string hexRows(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t row = 0; text.size() < bytes; ++row) {
    text += "row " + std::to_string(row) + " ";
    for (int i = 0; i < 32; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      text += kDigits[state >> 60];
    }
    text += '\n';
  }
  return text;
}

// The item encrypted the traditional way under `password`, with the CRC's high byte as the
// check byte.
ZipItem zipCrypted(ZipItem item, const std::string& password) {
  item.flags |= 1;
  item.stored = zipCryptoEncrypt(password, item.stored, static_cast<std::uint8_t>(crcOf(item.plain) >> 24));
  return item;
}

// Where a damaged stretch lies in an entry's stored bytes: past the encryption header, well
// beyond kHeldTogether (a late spoil) or within the decoder's first read (an early one).
constexpr std::size_t kLateSpoil = 384 * 1024;
constexpr std::size_t kEarlySpoil = 1000;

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
  // One extraction that leaves no file: its archive, passwords, status and answer lines.
  struct Extraction {
    const char* what;
    std::string path;
    std::vector<std::string> passwords;
    int status;
    Lines answers;
  };
  void expectEach(const std::vector<Extraction>& cases) {
    for (const Extraction& c : cases) {
      SCOPED_TRACE(c.what);
      const HelperRun run = extract(c.path, c.passwords);
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.answers(), c.answers);
      EXPECT_TRUE(filesBelow(out).empty());
    }
  }
};

class ZipPasswords : public ZipEntries, public ::testing::WithParamInterface<std::string> {};

TEST_P(ZipPasswords, TrialOnArchivesOf7zz) {
  const std::string method = GetParam();
  const std::string path = sevenZip(method + ".zip", method);
  const HelperRun none = runHelper("list", {"zip", {path}, "", "a", {}});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.lines.empty());

  // The trial takes tiny.txt, the smaller entry (7zz stores it second). A wrong password that
  // passes its check by chance is taken when none is proven, so these two must not.
  const std::string zip = readFile(path);
  const std::string tiny = zip.substr(zip.find("tiny.txt") - 30);
  ASSERT_TRUE(passesCheck(tiny, crcOf("tiny"), "Secret"));
  std::vector<std::string> wrongs;
  for (int i = 0; wrongs.size() < 2; ++i) {
    if (!passesCheck(tiny, crcOf("tiny"), "wrong" + std::to_string(i))) wrongs.push_back("wrong" + std::to_string(i));
  }
  const HelperRun run = extract(path, {wrongs[0], "Secret"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "try 1", "opened 1", "done 2 0"}));
  EXPECT_TRUE(filesBelow(out) == (Files{{"secret.txt", text}, {"tiny.txt", "tiny"}}));
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);

  const HelperRun wrong = extract(path, wrongs);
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

TEST_F(ZipEntries, ADamagedZipCryptoEntryIsDamageWhenItsStreamHeldTogetherFarLongerThanAWrongPasswordsDoes) {
  // ZipCrypto feeds every plain byte back into its keys: from a spoilt byte on, the right
  // password decrypts garbage too. Before it, a compressed stream decodes as it should, where
  // a wrong password's garbage breaks within its first few hundred bytes.
  const std::string data = hexRows(1 << 20);
  const auto check = static_cast<std::uint8_t>(crcOf(data) >> 24);
  const auto spoilt = [](const ZipItem& plain, std::size_t at) {
    ZipItem item = zipCrypted(plain, "right");
    item.stored[12 + at] ^= 0x01;
    return buildZip({item});
  };
  const std::string late = write("late.zip", spoilt(ZipItem::deflated("rows.txt", data), kLateSpoil));
  const std::string early = write("early.zip", spoilt(ZipItem::deflated("rows.txt", data), kEarlySpoil));
  const std::string stored = write("stored.zip", spoilt(ZipItem::storedFile("rows.txt", data), kLateSpoil));
  // All three start with the same encryption header: one lucky password passes all three.
  const std::string header = readFile(late).substr(firstDataOffset(readFile(late)), 12);
  std::string lucky;
  for (int i = 0; lucky.empty(); ++i) {
    if (zipCryptoCheck("w" + std::to_string(i), header) == check) lucky = "w" + std::to_string(i);
  }
  std::string unlucky = "unlucky";
  for (int i = 0; zipCryptoCheck(unlucky, header) == check; ++i) unlucky = "unlucky" + std::to_string(i);

  const std::string bad = line("bad", "", "rows.txt");
  const std::vector<Extraction> cases = {
      {"the right password", late, {"right"}, 4, {"try 0", "opened 0", bad, "done 0 1"}},
      {"a lucky one first", late, {lucky, "right"}, 4, {"try 0", "try 1", "opened 1", bad, "done 0 1"}},
      {"the lucky one alone", late, {lucky}, 3, {"try 0", "opened 0", bad, "done 0 1"}},
      {"an unlucky one", late, {unlucky}, 3, {"try 0", "done 0 0"}},
      // Spoilt within the decoder's first read, the stream breaks as a wrong password's does.
      {"spoilt early", early, {"right"}, 3, {"try 0", "opened 0", bad, "done 0 1"}},
      // Stored bytes have no form to hold: any password decrypts them to something.
      {"stored", stored, {"right"}, 3, {"try 0", "opened 0", bad, "done 0 1"}},
  };
  expectEach(cases);
}

TEST_F(ZipEntries, ADamagedSmallestEntryIsDamageWhenAnotherChecksOutUnderThePassword) {
  // The trial takes the smallest entry, which is spoilt: the password passes its check byte
  // only, and the larger entry, checking out under it, proves it.
  ZipItem small = zipCrypted(ZipItem::deflated("small.txt", "a few words, spoilt"), "right");
  small.stored.back() ^= 0x01;
  const ZipItem large = zipCrypted(ZipItem::deflated("large.txt", text), "right");
  const HelperRun run = extract(write("two.zip", buildZip({small, large})), {"right"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.answers(), (Lines{"try 0", "opened 0", line("bad", "", "small.txt"), "done 1 1"}));
  EXPECT_TRUE(filesBelow(out) == (Files{{"large.txt", text}}));
}

TEST_F(ZipEntries, ADamagedAesEntryIsDamageWhenItsStreamHeldTogetherAndAForgedVerifierStaysThePassword) {
  // AES decrypts a spoilt byte to a wrong one and the rest right; the stream breaks there or
  // comes out wrong in the end, far past where a wrong password's garbage breaks.
  writeFile(scratch.file("rows.txt"), hexRows(1 << 20));
  std::string zip = readFile(sevenZip("rows.zip", "AES256", {"rows.txt"}));
  const std::size_t payload = firstDataOffset(zip) + aesSaltLength(zip) + 2;
  ASSERT_GT(zip.size(), payload + kLateSpoil + 10);
  zip[payload + kLateSpoil] ^= 0x01;
  const std::string damaged = write("damaged.zip", zip);
  std::string unlucky = "unlucky";
  for (int i = 0; passesAesVerifier(zip, unlucky); ++i) unlucky = "unlucky" + std::to_string(i);
  // A wrong password that passes the verifier, as one in 65,536 does: the stored verifier is
  // made its own.
  zip.replace(firstDataOffset(zip) + aesSaltLength(zip), 2, aesVerifier(zip, "forged"));
  const std::string forged = write("forged.zip", zip);

  const std::string bad = line("bad", "", "rows.txt");
  const std::vector<Extraction> cases = {
      {"the right password", damaged, {"Secret"}, 4, {"try 0", "opened 0", bad, "done 0 1"}},
      {"after a wrong one", damaged, {unlucky, "Secret"}, 4, {"try 0", "try 1", "opened 1", bad, "done 0 1"}},
      {"a wrong one through the verifier", forged, {"forged"}, 3, {"try 0", "opened 0", bad, "done 0 1"}},
  };
  expectEach(cases);
}

TEST_F(ZipEntries, EntriesUnderDifferentPasswords) {
  const ZipItem first = zipCrypted(ZipItem::storedFile("first.txt", "opened by the first"), "one");
  const ZipItem second = zipCrypted(ZipItem::storedFile("second.txt", "opened by the second password"), "two");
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
  const ZipItem first = zipCrypted(ZipItem::storedFile("first.txt", "opened by one"), "one");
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
  const std::uint32_t crc = crcOf(data);
  const auto passes = [&](const std::string& password) { return passesCheck(head, crc, password); };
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
