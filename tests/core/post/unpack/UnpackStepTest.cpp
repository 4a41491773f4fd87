#include "core/post/unpack/UnpackStep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/base/Clock.h"
#include "core/db/Database.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/post/PostState.h"
#include "core/queue/PostWords.h"
#include "core/post/unpack/UnpackSafety.h"
#include "support/MountRights.h"
#include "support/ChildProcess.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "support/UserMask.h"
#include "support/TmpfsMount.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {

// Outcomes print as their kind and text when a test fails.
void PrintTo(const StepOutcome& outcome, std::ostream* os) {
  std::visit(
      [os](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, StepOutcome::Whole>) *os << "whole: " << value.note.value_or("(none)");
        else if constexpr (std::is_same_v<V, StepOutcome::NeedsPassword>) *os << "needsPassword: " << value.message.value_or("(none)");
        else if constexpr (std::is_same_v<V, StepOutcome::Problem>) *os << "problem: " << value.message;
        else if constexpr (std::is_same_v<V, StepOutcome::FetchMore>) *os << "fetchMore: " << value.message;
        else *os << "nothing to check";
      },
      outcome.value);
}

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPeerEnvironment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};

// Writes archives with Python's zipfile / tarfile / gzip (a peer that is not this program).
void python(const std::string& code, const std::string& folder) {
  ASSERT_EQ(test::runProcess({"/usr/bin/python3", "-c",
                              "import sys, os, io, zipfile, tarfile, gzip\nfolder = sys.argv[1]\nos.chdir(folder)\n" + code,
                              folder},
                             kPeerEnvironment, folder + "/../python.log"),
            0)
      << test::readWholeFile(folder + "/../python.log");
}

// 7zz from the 7zip package: `7zz a <archive> <files...>` run inside `folder`.
void sevenZip(const std::vector<std::string>& arguments, const std::string& folder) {
  std::vector<std::string> argv = {"/usr/bin/7zz"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string script = "cd \"$0\" && exec \"$@\"";
  std::vector<std::string> shell = {"/bin/sh", "-c", script, folder};
  shell.insert(shell.end(), argv.begin(), argv.end());
  ASSERT_EQ(test::runProcess(shell, kPeerEnvironment, folder + "/../7zz.log"), 0) << test::readWholeFile(folder + "/../7zz.log");
}

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Traditional PKWARE encryption in Python, for the archive makers below: Keys(password)
// encrypts and decrypts byte by byte, as the ZIP application note publishes it.
const std::string kZipCryptoPython =
    "import struct, zlib\n"
    "T=[]\n"
    "for i in range(256):\n"
    "    c=i\n"
    "    for _ in range(8): c = (c>>1) ^ 0xEDB88320 if c & 1 else c>>1\n"
    "    T.append(c)\n"
    "def crc(c,b): return T[(c^b)&0xff]^(c>>8)\n"
    "class Keys:\n"
    "    def __init__(self, password):\n"
    "        self.k=[0x12345678,0x23456789,0x34567890]\n"
    "        for b in password: self.upd(b)\n"
    "    def upd(self, b):\n"
    "        k=self.k; k[0]=crc(k[0],b); k[1]=((k[1]+(k[0]&0xff))*134775813+1)&0xffffffff; k[2]=crc(k[2],k[1]>>24)\n"
    "    def mask(self):\n"
    "        t=(self.k[2]|2)&0xffff; return ((t*(t^1))>>8)&0xff\n"
    "    def enc(self, b):\n"
    "        c=b^self.mask(); self.upd(b); return c\n"
    "    def dec(self, c):\n"
    "        b=c^self.mask(); self.upd(b); return b\n";

// A ZIP whose one entry is encrypted the traditional PKWARE way with the password's exact
// bytes (7zz refuses passwords that are not ASCII for ZIP, and zipfile only decrypts).
void zipCrypto(const std::string& folder, const std::string& name, const std::string& password) {
  ASSERT_NO_FATAL_FAILURE(python(kZipCryptoPython +
                            "def zipcrypto(name, data, password, out):\n"
                            "    keys=Keys(password)\n"
                            "    check=zlib.crc32(data)\n"
                            "    body=bytes(keys.enc(b) for b in bytes(range(7,18))+bytes([check>>24])+data)\n"
                            "    n=name.encode()\n"
                            "    local=struct.pack('<IHHHHHIIIHH',0x04034b50,20,1,0,0,0,check,len(body),len(data),len(n),0)+n\n"
                            "    central=struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,20,20,1,0,0,0,check,len(body),len(data),len(n),0,0,0,0,0,0)+n\n"
                            "    blob=local+body\n"
                            "    end=struct.pack('<IHHHHIIH',0x06054b50,0,0,1,1,len(central),len(blob),0)\n"
                            "    open(out,'wb').write(blob+central+end)\n"
                            "zipcrypto('secret.txt', b'locked away', bytes.fromhex('" + hexOf(password) + "'), '" + name + "')\n",
                                 folder));
}

// Damaged ZIPs that 7zz writes under the password "right" into `folder`, each of one entry
// of a mebibyte of rows of hex digits (Deflate only halves them) with one bit flipped 384 KiB
// into its stored data, where the stream has long shown the password right: ZipCrypto.zip
// (traditional encryption) and AES.zip (AES-256). Beside them AES-forged.zip, whose stored
// verifier is the one "forged" gives, which so passes it as one wrong password in 65,536
// does, and lucky.txt, a wrong password that passes ZipCrypto.zip's check byte, as one in 256
// does: found by trying "w0", "w1" and on.
void damagedZips(const std::string& folder) {
  ASSERT_NO_FATAL_FAILURE(python("import random\n"
                                 "r=random.Random(7)\n"
                                 "rows=''.join('row %d %032x\\n' % (i, r.getrandbits(128)) for i in range(22000))\n"
                                 "open('rows.txt','w').write(rows)\n",
                                 folder));
  for (const char* method : {"ZipCrypto", "AES256"}) {
    const std::string name = std::string(method) == "AES256" ? "AES.zip" : "ZipCrypto.zip";
    ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", "-tzip", std::string("-mem=") + method, "-pright", name, "rows.txt"}, folder));
  }
  ASSERT_NO_FATAL_FAILURE(python(kZipCryptoPython +
                                 "import hashlib\n"
                                 "def spoil(name, header):\n"
                                 "    b=bytearray(open(name,'rb').read())\n"
                                 "    n, e = struct.unpack_from('<HH', b, 26)\n"
                                 "    data=30+n+e\n"
                                 "    assert struct.unpack_from('<I', b, 18)[0] > header + (384 << 10) + 10\n"
                                 "    b[data+header+(384 << 10)] ^= 1\n"
                                 "    open(name,'wb').write(b)\n"
                                 "    return b, data\n"
                                 "b, data = spoil('ZipCrypto.zip', 12)\n"
                                 "checks={struct.unpack_from('<I', b, 14)[0] >> 24}\n"
                                 "if b[6] & 8: checks.add(b[11])\n"
                                 "def passes(password):\n"
                                 "    keys=Keys(password)\n"
                                 "    return [keys.dec(c) for c in b[data:data+12]][-1] in checks\n"
                                 "assert passes(b'right')\n"
                                 "i=0\n"
                                 "while not passes(b'w%d' % i): i+=1\n"
                                 "open('lucky.txt','w').write('w%d' % i)\n"
                                 "b, data = spoil('AES.zip', 18)\n"
                                 "b[data+16:data+18]=hashlib.pbkdf2_hmac('sha1', b'forged', bytes(b[data:data+16]), 1000, 66)[64:]\n"
                                 "open('AES-forged.zip','wb').write(b)\n",
                                 folder));
}

// A gzip file of `mebibytes` MiB of zeros, about 1 KB per MiB on disk, made without deflating
// them all: after a full flush the deflater starts afresh, so each further MiB of zeros
// deflates to the same bytes, and those are written again and again.
void writeZeroGzip(const std::string& path, std::int64_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const auto deflated = [&z](const std::string& in, int flush) {
    std::string out(deflateBound(&z, uLong(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string first = deflated(zeros, Z_FULL_FLUSH);
  const std::string again = deflated(zeros, Z_FULL_FLUSH);
  ASSERT_EQ(deflated(zeros, Z_FULL_FLUSH), again);
  const std::string last = deflated({}, Z_FINISH);
  deflateEnd(&z);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
  const uLong one = crc;
  for (std::int64_t i = 1; i < mebibytes; ++i) crc = crc32_combine64(crc, one, z_off64_t{1} << 20);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
  file << first;
  for (std::int64_t i = 1; i < mebibytes; ++i) file << again;
  file << last;
  const std::uint64_t size = std::uint64_t(mebibytes) << 20;
  for (const std::uint64_t field : {std::uint64_t(crc), size}) {
    for (int b = 0; b < 4; ++b) file.put(char((field >> (8 * b)) & 0xFF));
  }
  ASSERT_TRUE(file.good());
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names = UnpackSafety::listNames(folder);
  std::sort(names.begin(), names.end());
  return names;
}

bool anyWorkFolder(const std::string& folder) {
  for (const std::string& name : UnpackSafety::listNames(folder)) {
    if (name.starts_with(".plimsa-unpack-")) return true;
  }
  return false;
}

// A stand-in extractor for the watcher and the password list: it records what it was given,
// writes `writes` bytes, then either returns or waits until it is stopped.
class FakeExtractor final : public Extractor {
 public:
  std::int64_t writes = 0;
  bool waitsForStop = false;
  std::function<bool()> onStart;  // answers whether to wait until stopped
  std::map<std::string, ExtractError> failures;  // by the set's base name, thrown after writing
  std::optional<std::vector<ArchiveEntry>> listing;
  mutable std::mutex lock;
  mutable std::vector<std::vector<std::string>> passwordsSeen;

  std::string name() const override { return "fake"; }
  bool canHandle(ArchiveFormat format) const override { return format != ArchiveFormat::splitPlain; }
  Task<std::optional<std::vector<ArchiveEntry>>> list(ArchiveSet, std::optional<std::string>, CancelToken) const override {
    co_return listing;
  }
  Task<Extracted> unpack(ArchiveSet set, std::string folder, std::vector<std::string> passwords, ExtractProgress,
                         CancelToken token, std::int64_t) const override {
    {
      const std::lock_guard hold(lock);
      passwordsSeen.push_back(passwords);
    }
    test::writeFile(folder + "/content.bin", std::string(std::size_t(writes), 'z'));
    if (const auto failure = failures.find(set.baseName); failure != failures.end()) throw failure->second;
    if (onStart ? onStart() : waitsForStop) co_await sleepFor(std::chrono::hours(24), token);
    co_return Extracted{};
  }
  Task<void> extract(ArchiveSet, std::string, std::optional<std::string>, ExtractProgress, CancelToken,
                     std::int64_t) const override {
    co_return;
  }
};

class UnpackStepTest : public ::testing::Test {
 public:
  void SetUp() override {
    db = test::runTask(context, Database::open(scratch.file("plimsa.sqlite")));
    fs::create_directories(dl);
    exec("INSERT INTO downloads(id, title, dest_dir, state, created_at) VALUES(1, 'd', '" + dl + "', 3, 0)");
  }
  void TearDown() override { db.reset(); }

  void exec(const std::string& sql) {
    test::runTask(context, db->perform([sql](Database& d) {
      d.execute(sql);
      return 0;
    }));
  }
  std::pair<std::optional<std::string>, std::int64_t> unpackFolder() {
    return test::runTask(context, db->perform([](Database& d) { return PostState(d).unpackFolder(1); }));
  }
  std::optional<std::string> archivePassword() {
    return test::runTask(context, db->perform([](Database& d) {
      Statement& s = d.prepared("SELECT archive_password FROM downloads WHERE id=1");
      std::optional<std::string> text;
      if (s.step()) text = s.columnOptionalText(0);
      s.reset();
      return text;
    }));
  }

  // A job over every file now in the download folder (or `folder`).
  PostJob jobOver(PostOptions options, std::optional<std::string> password = std::nullopt, const std::string& folder = {}) {
    const std::string where = folder.empty() ? dl : folder;
    PostJob job;
    job.downloadID = 1;
    job.destination = where;
    job.options = options;
    job.password = std::move(password);
    std::int64_t id = 1;
    for (const std::string& name : namesIn(where)) {
      DownloadFileRow row;
      row.id = id++;
      row.downloadID = 1;
      row.name = name;
      row.finalPath = where + "/" + name;
      row.state = DownloadFileState::done;
      job.files.push_back(row);
    }
    return job;
  }

  StepOutcome run(UnpackStep step, const PostJob& job, CancelToken cancel = {}) {
    StepContext stepContext;
    stepContext.cancel = cancel;
    stepContext.db = db;
    stepContext.activity = activity;
    stepContext.progress = [this](std::int64_t done, std::int64_t total) {
      const std::lock_guard hold(progressLock);
      progress.emplace_back(done, total);
    };
    return test::runTask(context, step.perform(job, stepContext));
  }

  static StepOutcome whole(std::string note) { return {StepOutcome::Whole{std::move(note)}}; }
  static StepOutcome problem(std::string text) { return {StepOutcome::Problem{std::move(text)}}; }

  // Extractors here are the real ones; the limits and probes are the test's.
  UnpackStep::Parts realParts() {
    UnpackStep::Parts parts;
    parts.limits.freeFloor = 0;  // the scratch disk may be nearly full on a busy machine
    parts.limits.tick = 0.01;
    parts.trash = [this](const std::string& file) {
      trashed.push_back(file);
      fs::remove(file);
    };
    return parts;
  }

  test::ScratchFolder scratch;
  const std::string dl = scratch.file("dl");
  asio::io_context context;
  std::shared_ptr<Database> db;
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>();
  std::mutex progressLock;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<std::string> trashed;
};

TEST_F(UnpackStepTest, ARarVolumeSetA7zAndAZipEachIntoTheirPlaceAndTheArchivesToTheTrash) {
  for (int part = 1; part <= 8; ++part) {
    test::copyFile(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"),
                   dl + "/Show.part0" + std::to_string(part) + ".rar");
  }
  fs::create_directories(scratch.file("src"));
  test::writeFile(scratch.file("src/seven.txt"), "from 7zz");
  ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", dl + "/Seven.7z", "seven.txt"}, scratch.file("src")));
  ASSERT_NO_FATAL_FAILURE(
      python("zipfile.ZipFile('Zipped.zip', 'w', zipfile.ZIP_DEFLATED).writestr('zipped.txt', 'from zipfile ' * 100)", dl));

  const UnpackStep step(realParts());
  const StepOutcome outcome = run(step, jobOver(PostOptions::unpack() | PostOptions::removeArchives()));
  EXPECT_EQ(outcome, whole("unpacked 3 archives. The archive files are in the Trash"));
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"Seven", "Show", "Zipped"}));
  EXPECT_EQ(test::readFile(dl + "/Seven/seven.txt"), "from 7zz");
  EXPECT_EQ(test::readFile(dl + "/Zipped/zipped.txt").size(), 1300u);
  EXPECT_TRUE(fs::is_regular_file(dl + "/Show/home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test"));
  EXPECT_EQ(trashed.size(), 10u);
  const auto [folder, more] = unpackFolder();
  EXPECT_EQ(more, 2);
  EXPECT_TRUE(folder && fs::is_directory(*folder));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);
}

// A split ZIP downloaded a second time into the same folder gets every name numbered
// ("name (2).z01" ... "name (2).zip"); that copy unpacks as the first one does.
TEST_F(UnpackStepTest, ASecondCopyOfASplitZipUnpacks) {
  const std::string work = scratch.file("make");
  fs::create_directories(work);
  std::string data;
  for (int i = 0; i < 40000; ++i) data += std::to_string(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : " ");
  test::writeFile(work + "/data.txt", data);
  ASSERT_EQ(test::runProcess({"/usr/bin/zip", "-q", "-0", "-s", "64k", "-j", work + "/Broken.Set.Two.zip", work + "/data.txt"},
                             kPeerEnvironment, scratch.file("zip.log")),
            0)
      << test::readWholeFile(scratch.file("zip.log"));
  std::vector<std::string> copies;
  for (const std::string& name : namesIn(work)) {
    if (name == "data.txt") continue;
    const auto dot = name.rfind('.');
    const std::string copy = name.substr(0, dot) + " (2)" + name.substr(dot);
    test::copyFile(work + "/" + name, dl + "/" + copy);
    copies.push_back(copy);
  }
  ASSERT_GE(copies.size(), 4u);  // three pieces or more and the end
  EXPECT_EQ(copies.front(), "Broken.Set.Two (2).z01");
  EXPECT_EQ(copies.back(), "Broken.Set.Two (2).zip");

  const UnpackStep step(realParts());
  // The copy's folder takes the number of its files.
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201CBroken.Set.Two (2)\u201D"));
  EXPECT_TRUE(test::readFile(dl + "/Broken.Set.Two (2)/data.txt") == data);
  std::vector<std::string> after = copies;
  after.push_back("Broken.Set.Two (2)");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(namesIn(dl), after);
}

// Every file and folder of the unpacked folder with its mode, by path below it.
std::map<std::string, mode_t> modesBelow(const std::string& folder) {
  std::map<std::string, mode_t> modes;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) modes["."] = info.st_mode & 07777;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (::lstat(it->path().c_str(), &info) == 0) {
      modes[fs::relative(it->path(), folder).string()] = info.st_mode & 07777;
    }
  }
  return modes;
}

// Archives say what modes their entries had, setuid and world-writable among them; what lands
// on disk is what the user's own programs would make: 0666 and 0777 less the umask.
TEST_F(UnpackStepTest, UnpackedFilesAndFoldersTakeTheUsersModesWhateverTheArchiveSays) {
  ASSERT_NO_FATAL_FAILURE(python("z = zipfile.ZipFile('Zipped.zip', 'w')\n"
                                 "def add(name, mode, data=b'', dos=0):\n"
                                 "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = (mode << 16) | dos\n"
                                 "    z.writestr(i, data)\n"
                                 "add('run.sh', 0o104777, b'#!/bin/sh')\n"
                                 "add('all.txt', 0o100777, b'all')\n"
                                 "add('secret.txt', 0o100600, b'secret')\n"
                                 "add('Deep/', 0o40700, dos=0x10)\n"
                                 "add('Deep/inner.txt', 0o102644, b'inner')\n"
                                 "z.close()\n",
                                 dl));
  ASSERT_NO_FATAL_FAILURE(python("t = tarfile.open('Tarred.tar', 'w')\n"
                                 "def add(name, mode, data=b'', kind=tarfile.REGTYPE):\n"
                                 "    i = tarfile.TarInfo(name); i.mode = mode; i.type = kind; i.size = len(data)\n"
                                 "    t.addfile(i, io.BytesIO(data))\n"
                                 "add('run.sh', 0o4777, b'#!/bin/sh')\n"
                                 "add('secret.txt', 0o600, b'secret')\n"
                                 "add('Deep', 0o1777, kind=tarfile.DIRTYPE)\n"
                                 "add('Deep/inner.txt', 0o2666, b'inner')\n"
                                 "t.close()\n",
                                 dl));
  fs::create_directories(scratch.file("src/Deep"));
  test::writeFile(scratch.file("src/run.sh"), "#!/bin/sh");
  test::writeFile(scratch.file("src/secret.txt"), "secret");
  test::writeFile(scratch.file("src/Deep/inner.txt"), "inner");
  ::chmod(scratch.file("src/run.sh").c_str(), 04777);
  ::chmod(scratch.file("src/secret.txt").c_str(), 0600);
  ::chmod(scratch.file("src/Deep/inner.txt").c_str(), 0666);
  ::chmod(scratch.file("src/Deep").c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", dl + "/Seven.7z", "run.sh", "secret.txt", "Deep"}, scratch.file("src")));

  StepOutcome outcome{StepOutcome::NothingToCheck{}};
  {
    const test::UserMask mask(027);
    outcome = run(UnpackStep(realParts()), jobOver(PostOptions::unpack()));
  }
  EXPECT_EQ(outcome, whole("unpacked 3 archives"));
  using Modes = std::map<std::string, mode_t>;
  EXPECT_EQ(modesBelow(dl + "/Zipped"), (Modes{{".", 0750},
                                               {"Deep", 0750},
                                               {"Deep/inner.txt", 0640},
                                               {"all.txt", 0640},
                                               {"run.sh", 0640},
                                               {"secret.txt", 0640}}));
  const Modes three{{".", 0750}, {"Deep", 0750}, {"Deep/inner.txt", 0640}, {"run.sh", 0640}, {"secret.txt", 0640}};
  EXPECT_EQ(modesBelow(dl + "/Tarred"), three);
  EXPECT_EQ(modesBelow(dl + "/Seven"), three);
  EXPECT_EQ(test::readFile(dl + "/Seven/Deep/inner.txt"), "inner");
  EXPECT_EQ(test::readFile(dl + "/Tarred/run.sh"), "#!/bin/sh");
}

TEST_F(UnpackStepTest, ArchivesStayWithoutTheOptionAndASecondRunCountsTheFirstFolder) {
  ASSERT_NO_FATAL_FAILURE(python("zipfile.ZipFile('Holiday.zip', 'w').writestr('a.txt', 'a')", dl));
  const UnpackStep step(realParts());
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201CHoliday\u201D"));
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201CHoliday (2)\u201D"));
  EXPECT_TRUE(fs::exists(dl + "/Holiday.zip"));
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(unpackFolder(), std::make_pair(std::optional<std::string>(dl + "/Holiday (2)"), std::int64_t{1}));
}

TEST_F(UnpackStepTest, AZipInsideARarIsUnpackedThroughTheLevels) {
  test::copyFile(test::fixture("rar5-zip-in-rar.rar"), dl + "/Outer.rar");
  const UnpackStep step(realParts());
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201COuter\u201D"));
  std::string tree;
  for (const auto& item : fs::recursive_directory_iterator(dl + "/Outer")) {
    tree += item.path().string().substr(dl.size()) + "\n";
    EXPECT_NE(item.path().extension(), ".zip") << item.path();
  }
  EXPECT_EQ(test::readFile(dl + "/Outer/payload/THIS_IS_INSIDE_THE_ZIP.txt").size(), 13u) << tree;
  EXPECT_TRUE(fs::is_regular_file(dl + "/Outer/payload/real_after.txt")) << tree;
}

TEST_F(UnpackStepTest, A7zInsideAZipInsideA7z) {
  const std::string work = scratch.file("make");
  fs::create_directories(work);
  test::writeFile(work + "/deep.txt", "at the bottom");
  ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", "inner.7z", "deep.txt"}, work));
  ASSERT_NO_FATAL_FAILURE(python("zipfile.ZipFile('middle.zip', 'w').write('inner.7z')\nopen('middle.nfo', 'w').write('side file')", work));
  ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", dl + "/Outer.7z", "middle.zip", "middle.nfo"}, work));
  const UnpackStep step(realParts());
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201COuter\u201D"));
  EXPECT_EQ(namesIn(dl + "/Outer"), (std::vector<std::string>{"deep.txt", "middle.nfo"}));
  EXPECT_EQ(test::readFile(dl + "/Outer/deep.txt"), "at the bottom");
}

TEST_F(UnpackStepTest, MoreThanFiveLevelsStopAtFive) {
  // z0.zip (downloaded) holds z1.zip, which holds z2.zip ... z6.zip holds deep.txt.
  ASSERT_NO_FATAL_FAILURE(python("data = ('deep.txt', b'deep')\n"
                                 "for level in range(6, -1, -1):\n"
                                 "    buffer = io.BytesIO()\n"
                                 "    with zipfile.ZipFile(buffer, 'w') as z: z.writestr(*data)\n"
                                 "    data = ('z%d.zip' % level, buffer.getvalue())\n"
                                 "open('z0.zip', 'wb').write(data[1])\n",
                                 dl));
  const UnpackStep step(realParts());
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201Cz0\u201D"));
  EXPECT_EQ(namesIn(dl + "/z0"), std::vector<std::string>{"z6.zip"});
}

TEST_F(UnpackStepTest, HostileTarEntriesNeverLandOutsideTheDownloadFolder) {
  const std::string escape = "plimsa-escape-" + std::to_string(::getpid());
  fs::create_directories(scratch.file("outside"));
  ASSERT_NO_FATAL_FAILURE(python("t = tarfile.open('Evil.tar', 'w')\n"
                                 "def add(info, data=b''):\n"
                                 "    info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
                                 "link = tarfile.TarInfo('root'); link.type = tarfile.SYMTYPE; link.linkname = '/'; add(link)\n"
                                 "add(tarfile.TarInfo('root/tmp/" + escape + "'), b'through the link')\n"
                                 "add(tarfile.TarInfo('../" + escape + "'), b'up one')\n"
                                 "add(tarfile.TarInfo('../outside/" + escape + "'), b'up and over')\n"
                                 "dev = tarfile.TarInfo('null'); dev.type = tarfile.CHRTYPE; dev.devmajor = 1; dev.devminor = 3; add(dev)\n"
                                 "fifo = tarfile.TarInfo('pipe'); fifo.type = tarfile.FIFOTYPE; add(fifo)\n"
                                 "add(tarfile.TarInfo('fine.txt'), b'fine')\n"
                                 "t.close()\n",
                                 dl));
  const UnpackStep step(realParts());
  const StepOutcome outcome = run(step, jobOver(PostOptions::unpack()));
  // bsdtar refuses the entries that would leave its folder and says so: the archive is kept.
  EXPECT_EQ(outcome, problem(PostWords::unpackFailed));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Evil.tar"});
  EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + escape)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file(escape))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file("outside/" + escape))));
  EXPECT_FALSE(anyWorkFolder(dl));
  for (const auto& item : fs::recursive_directory_iterator(dl)) {
    EXPECT_TRUE(item.is_regular_file(/*no follow*/) || fs::is_directory(fs::symlink_status(item.path()))) << item.path();
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(item.path()))) << item.path();
  }
}

TEST_F(UnpackStepTest, DevicesPipesAndLinksFromATarAreLeftOut) {
  ASSERT_NO_FATAL_FAILURE(python("t = tarfile.open('Odd.tar', 'w')\n"
                                 "def add(info, data=b''):\n"
                                 "    info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
                                 "dev = tarfile.TarInfo('null'); dev.type = tarfile.CHRTYPE; dev.devmajor = 1; dev.devminor = 3; add(dev)\n"
                                 "fifo = tarfile.TarInfo('pipe'); fifo.type = tarfile.FIFOTYPE; add(fifo)\n"
                                 "link = tarfile.TarInfo('passwd'); link.type = tarfile.SYMTYPE; link.linkname = '/etc/passwd'; add(link)\n"
                                 "run = tarfile.TarInfo('run.sh'); run.mode = 0o4755; add(run, b'#!/bin/sh')\n"
                                 "add(tarfile.TarInfo('fine.txt'), b'fine')\n"
                                 "t.close()\n",
                                 dl));
  EXPECT_EQ(run(UnpackStep(realParts()), jobOver(PostOptions::unpack())), whole("unpacked into \u201COdd\u201D"));
  EXPECT_EQ(namesIn(dl + "/Odd"), (std::vector<std::string>{"fine.txt", "run.sh"}));
  struct stat info {};
  ASSERT_EQ(::stat((dl + "/Odd/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07000, 0u);
  EXPECT_EQ(activity->snapshot().event, "Unpack: 2 files unpacked into \u201COdd\u201D.");
}

TEST_F(UnpackStepTest, HostileZipNamesAndLinksStayInside) {
  const std::string escape = "plimsa-escape-zip-" + std::to_string(::getpid());
  ASSERT_NO_FATAL_FAILURE(python("z = zipfile.ZipFile('Evil.zip', 'w')\n"
                                 "link = zipfile.ZipInfo('root'); link.external_attr = (0o120777 << 16); link.create_system = 3\n"
                                 "z.writestr(link, '/')\n"
                                 "z.writestr('root/tmp/" + escape + "', 'through the link')\n"
                                 "z.writestr('../" + escape + "', 'up one')\n"
                                 "z.writestr('/tmp/" + escape + "-abs', 'absolute')\n"
                                 "z.writestr('fine.txt', 'fine')\n"
                                 "z.close()\n",
                                 dl));
  const UnpackStep step(realParts());
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), whole("unpacked into \u201CEvil\u201D"));
  // The link entry is never made a link, the name that climbs out is dropped, the absolute one
  // lands below the result.
  std::set<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(dl + "/Evil")) {
    if (item.is_regular_file()) files.insert(item.path().string().substr(dl.size()));
  }
  EXPECT_EQ(files, (std::set<std::string>{"/Evil/fine.txt", "/Evil/root/tmp/" + escape, "/Evil/tmp/" + escape + "-abs"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + escape)));
  EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + escape + "-abs")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file(escape))));
  EXPECT_FALSE(anyWorkFolder(dl));
  for (const auto& item : fs::recursive_directory_iterator(dl)) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(item.path()))) << item.path();
  }
}

TEST_F(UnpackStepTest, ABombIsRefusedFromItsListing) {
  ASSERT_NO_FATAL_FAILURE(
      python("z = zipfile.ZipFile('Bomb.zip', 'w', zipfile.ZIP_DEFLATED)\nz.writestr('zeros', bytes(8 << 20))\nz.close()", dl));
  UnpackStep::Parts parts = realParts();
  parts.limits.bombFloor = 1 << 20;
  parts.limits.bombRatio = 2;
  const UnpackStep step(parts);
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), problem(PostWords::unpackTooLarge));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Bomb.zip"});
  const auto event = activity->snapshot().event;
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->starts_with("Unpack: \u201CBomb.zip\u201D says it unpacks to ")) << *event;
}

TEST_F(UnpackStepTest, TheWatcherStopsAnExtractionThatGrowsTooLarge) {
  test::writeFile(dl + "/Bomb.zip", test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 3 << 20;
  fake->waitsForStop = true;
  UnpackStep::Parts parts;
  parts.extractors = {fake};
  parts.limits = {.freeFloor = 0, .bombRatio = 2, .bombFloor = 1 << 20, .stallSeconds = 120, .tick = 0.01};
  const UnpackStep step(parts);
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), problem(PostWords::unpackTooLarge));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Bomb.zip"});
}

TEST_F(UnpackStepTest, AGzipOfTwentyGibibytesOfZerosIsStoppedByTheSizeItReaches) {
  // About 20 MB on disk. Runs of zeros become holes in the helper's output, and the watcher
  // must see the file grow all the same; a gzip stream has no listing to refuse it by.
  writeZeroGzip(dl + "/Zeros.bin.gz", std::int64_t{20} << 10);
  const std::int64_t archive = std::int64_t(fs::file_size(dl + "/Zeros.bin.gz"));
  ASSERT_LT(archive, 24 << 20);
  UnpackStep::Parts parts = realParts();
  // A cap of ten times the archive (about 200 MB) keeps the test quick; the helper reaches it
  // long before the 20 GiB it would write.
  parts.limits.bombRatio = 10;
  parts.limits.bombFloor = 1 << 20;
  const UnpackStep step(parts);
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), problem(PostWords::unpackTooLarge));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Zeros.bin.gz"});
}

// Archives inside an archive do not each get a floor of their own: the download's whole
// unpack, outer and every level inside, shares one budget derived from the download's size.
// Bzip2 streams of 512 KiB of zeros (a few dozen bytes each) inside ZIPs, under a floor of
// 1 MiB: the budget is spent after two of them, and nothing that was written stays.
TEST_F(UnpackStepTest, ArchivesInsideShareTheDownloadsOneBudget) {
  struct Case {
    int levels;   // 1: Bomb.zip holds the streams; 2: it holds ZIPs that hold them
    int streams;  // per innermost ZIP
    int zips;     // ZIPs in Bomb.zip at two levels
    bool fits;
  };
  const std::vector<Case> cases = {
      {1, 10, 0, false},  // 5 MiB in all
      {2, 4, 3, false},   // 6 MiB in all
      {1, 1, 0, true},    // 512 KiB: within the budget, unpacked
      {2, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, " + std::to_string(c.streams) + " streams");
    fs::remove_all(dl);
    fs::create_directories(dl);
    ASSERT_NO_FATAL_FAILURE(python("import bz2\n"
                                   "stream = bz2.compress(bytes(512 << 10))\n"
                                   "def zipOf(items):\n"
                                   "    b = io.BytesIO()\n"
                                   "    with zipfile.ZipFile(b, 'w') as z:\n"
                                   "        for name, data in items: z.writestr(name, data)\n"
                                   "    return b.getvalue()\n"
                                   "inner = zipOf([('part%d.bin.bz2' % i, stream) for i in range(" + std::to_string(c.streams) + ")])\n"
                                   "outer = inner if " + std::to_string(c.levels) + " == 1 else "
                                   "zipOf([('inner%d.zip' % i, inner) for i in range(" + std::to_string(c.zips) + ")])\n"
                                   "open('Bomb.zip', 'wb').write(outer)\n",
                                   dl));
    const std::int64_t archive = std::int64_t(fs::file_size(dl + "/Bomb.zip"));
    ASSERT_LT(archive, 4096);
    UnpackStep::Parts parts = realParts();
    parts.limits.bombFloor = 1 << 20;
    ASSERT_EQ(parts.limits.allowedSize(archive), 1 << 20);
    // Every look at the free space (the plan's, the watcher's, each inner level's) also
    // notes how much lies in the download folder then.
    auto peak = std::make_shared<std::atomic<std::int64_t>>(0);
    const std::string folder = dl;
    parts.freeSpace = [peak, folder](const std::string&) -> std::int64_t {
      const std::int64_t now = UnpackSafety::treeBytes(folder);
      for (std::int64_t seen = peak->load(); now > seen && !peak->compare_exchange_weak(seen, now);) {
      }
      return std::int64_t{1} << 40;
    };
    const StepOutcome outcome = run(UnpackStep(parts), jobOver(PostOptions::unpack()));
    if (c.fits) {
      EXPECT_EQ(outcome, whole("unpacked into \u201CBomb\u201D"));
      EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"Bomb", "Bomb.zip"}));
      EXPECT_EQ(fs::file_size(dl + "/Bomb/part0.bin"), 512u << 10);
    } else {
      EXPECT_EQ(outcome, problem(PostWords::unpackTooLarge));
      EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Bomb.zip"});
    }
    // The archive, what the outer level wrote (the archives inside, counted in the budget
    // too) and the budget, with the one byte past it that shows a file was cut off.
    EXPECT_LE(peak->load(), archive + (1 << 20) + 1);
  }
}

// When the helper refuses an archive for the memory its header asks for, the system
// archiver that is tried next runs under the same address-space limit and refuses it too,
// instead of reserving gigabytes for 174 bytes.
TEST_F(UnpackStepTest, TheArchiverTakenWhenTheHelperRefusesRunsUnderTheUnpackersLimits) {
  const std::string work = scratch.file("make");
  fs::create_directories(work);
  test::writeFile(work + "/text.txt", "a few words in a file");
  ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", "-m0=LZMA:d=1m", "-mx=1", "-mhc=off", "plain.7z", "text.txt"}, work));
  // The LZMA coder's properties then claim a dictionary of 3.75 GiB; both CRCs of the
  // header are made right again, so that only the dictionary is wrong.
  ASSERT_NO_FATAL_FAILURE(python("import struct, zlib\n"
                                 "x = bytearray(open('plain.7z', 'rb').read())\n"
                                 "offset, size = struct.unpack('<QQ', x[12:28])\n"
                                 "start = 32 + offset\n"
                                 "coder = x.index(b'\\x23\\x03\\x01\\x01\\x05', start) + 5\n"
                                 "x[coder + 1:coder + 5] = struct.pack('<I', 0xF0000000)\n"
                                 "x[28:32] = struct.pack('<I', zlib.crc32(bytes(x[start:start + size])))\n"
                                 "x[8:12] = struct.pack('<I', zlib.crc32(bytes(x[12:32])))\n"
                                 "open('" + dl + "/Huge.7z', 'wb').write(bytes(x))\n",
                                 work));
  const UnpackStep step(realParts());
  ASSERT_EQ(step.parts().extractors.size(), 2u);
  EXPECT_EQ(step.parts().extractors.back()->name(), "bsdtar");
  EXPECT_EQ(run(step, jobOver(PostOptions::unpack())), problem(PostWords::cannotUnpackYet));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Huge.7z"});
  const auto event = activity->snapshot().event;
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "Unpack: it needs more memory than an unpacker may take");
}

TEST_F(UnpackStepTest, TheWatcherStopsWhenTheDiskRunsLowAndWhenNothingMoves) {
  test::writeFile(dl + "/A.zip", test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 10;
  fake->waitsForStop = true;
  {
    // The probe answers plenty for the plan, then less than the floor.
    auto asked = std::make_shared<std::atomic<int>>(0);
    UnpackStep::Parts parts;
    parts.extractors = {fake};
    parts.limits.tick = 0.01;
    parts.freeSpace = [asked](const std::string&) -> std::int64_t { return (*asked)++ == 0 ? std::int64_t{1} << 40 : 255 << 20; };
    EXPECT_EQ(run(UnpackStep(parts), jobOver(PostOptions::unpack())), problem(PostWords::diskFilledWhileUnpacking));
  }
  {
    UnpackStep::Parts parts;
    parts.extractors = {fake};
    parts.limits = {.freeFloor = 0, .bombRatio = 200, .bombFloor = 1 << 30, .stallSeconds = 0.05, .tick = 0.01};
    EXPECT_EQ(run(UnpackStep(parts), jobOver(PostOptions::unpack())), problem(PostWords::unpackStalled));
  }
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"A.zip"});
}

TEST_F(UnpackStepTest, WholeFilesOfADamagedSetAreKeptAndNothingGoesToTheTrash) {
  for (const char* name : {"A.zip", "B.zip"}) test::writeFile(dl + "/" + name, test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 5;
  fake->failures.emplace("A", ExtractError::partly(1, {"bad\u200B.bin"}));
  UnpackStep::Parts parts = realParts();
  parts.extractors = {fake};
  const StepOutcome outcome = run(UnpackStep(parts), jobOver(PostOptions::unpack() | PostOptions::removeArchives()));
  EXPECT_EQ(outcome, problem(std::string(PostWords::archiveIsDamaged) + " " + PostWords::keptWholeFiles(1, "A (incomplete)")));
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"A (incomplete)", "A.zip", "B", "B.zip"}));
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(activity->snapshot().event, "Unpack: \u201Cbad.bin\u201D is damaged and was left out.");
}

TEST_F(UnpackStepTest, SavingWhatIsWholeSkipsASetThatFails) {
  for (const char* name : {"A.zip", "B.zip"}) test::writeFile(dl + "/" + name, test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 5;
  fake->failures.emplace("B", ExtractError::wrongPassword());
  UnpackStep::Parts parts = realParts();
  parts.extractors = {fake};
  PostJob job = jobOver(PostOptions::unpack());
  EXPECT_EQ(run(UnpackStep(parts), job), StepOutcome{StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}});
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"A.zip", "B.zip"}));
  job.saveWhatIsWhole = true;
  EXPECT_EQ(run(UnpackStep(parts), job), whole("unpacked into \u201CA\u201D"));
  fake->failures.emplace("A", ExtractError::damaged("no"));
  EXPECT_EQ(run(UnpackStep(parts), job), StepOutcome{StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}});
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"A", "A.zip", "B.zip"}));
}

TEST_F(UnpackStepTest, SavingWhatIsWholeNeverMovesTheArchivesToTheTrash) {
  for (const char* name : {"A.zip", "B.zip"}) test::writeFile(dl + "/" + name, test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 5;
  UnpackStep::Parts parts = realParts();
  parts.extractors = {fake};
  PostJob job = jobOver(PostOptions::unpack() | PostOptions::removeArchives());
  job.saveWhatIsWhole = true;
  // Every set unpacked, or one skipped: the archives stay for a later repair either way.
  EXPECT_EQ(run(UnpackStep(parts), job), whole("unpacked 2 archives"));
  fake->failures.emplace("B", ExtractError::damaged("no"));
  EXPECT_EQ(run(UnpackStep(parts), job), whole("unpacked into \u201CA (2)\u201D"));
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"A", "A (2)", "A.zip", "B", "B.zip"}));
}

TEST_F(UnpackStepTest, PlanningRefusals) {
  test::writeFile(dl + "/A.zip", test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  UnpackStep::Parts parts;
  parts.extractors = {fake};
  parts.limits.freeFloor = 0;
  parts.freeSpace = [](const std::string&) -> std::int64_t { return 10; };
  // 64 bytes of archive and no listing: 64 plus 64 / 20.
  EXPECT_EQ(run(UnpackStep(parts), jobOver(PostOptions::unpack())), problem(PostWords::noRoomToUnpack(67, 10)));

  parts.freeSpace = {};
  PostJob moved = jobOver(PostOptions::unpack());
  moved.destination = dl + "/elsewhere";
  EXPECT_EQ(run(UnpackStep(parts), moved), problem(PostWords::filesMoved));
  moved.destination = scratch.file("d");  // "…/dl" merely begins with "…/d"
  EXPECT_EQ(run(UnpackStep(parts), moved), problem(PostWords::filesMoved));

  EXPECT_EQ(run(UnpackStep(UnpackStep::Parts{.extractors = {}}), jobOver(PostOptions::unpack())),
            problem(PostWords::cannotUnpackYet));
  EXPECT_EQ(activity->snapshot().event, "Unpack: nothing here can unpack \u201CA.zip\u201D.");
  EXPECT_TRUE(fake->passwordsSeen.empty());

  fs::remove(dl + "/A.zip");
  for (int part = 1; part <= 7; ++part) {
    test::copyFile(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"),
                   dl + "/Show.part0" + std::to_string(part) + ".rar");
  }
  // Every volume there is, but the last one says another follows.
  EXPECT_EQ(run(UnpackStep(realParts()), jobOver(PostOptions::unpack())), problem(PostWords::archiveIncomplete(8)));
  PostJob joinOnly = jobOver(PostOptions::joinOnly());
  EXPECT_EQ(run(UnpackStep(realParts()), joinOnly), StepOutcome{StepOutcome::NothingToCheck{}});
}

TEST_F(UnpackStepTest, CancellingDuringAnExtractionRemovesEveryWorkFolder) {
  test::writeFile(dl + "/A.zip", test::startLike(test::Looks::zip));
  test::writeFile(dl + "/B.zip", test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 10;
  CancelSource source;
  int started = 0;
  fake->onStart = [&] {
    // The first set is done; the second is stopped in the middle of its extraction.
    if (++started < 2) return false;
    source.cancel();
    return true;
  };
  UnpackStep::Parts parts;
  parts.extractors = {fake};
  parts.limits.freeFloor = 0;
  EXPECT_THROW(run(UnpackStep(parts), jobOver(PostOptions::unpack()), source.token()), Cancelled);
  EXPECT_EQ(namesIn(dl), (std::vector<std::string>{"A.zip", "B.zip"}));
}

TEST_F(UnpackStepTest, ANearlyFullDiskGivesTheDiskFullSentence) {
  PLIMSA_CASE_MOUNTS();
  test::TmpfsMount disk(scratch.file("disk"), 2 << 20);
  if (!disk.ready()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs the right to mount)";
  const std::string folder = disk.path() + "/dl";
  fs::create_directories(folder);
  // Text, not zeros: the helper leaves holes for runs of zeros. A gzip stream gives no listing, so only the extraction itself meets the full disk.
  ASSERT_NO_FATAL_FAILURE(python("open('Words.txt.gz', 'wb').write(gzip.compress(b'not zeros, so no holes ' * (400 << 10)))", folder));
  UnpackStep::Parts parts = realParts();
  const UnpackStep step(parts);
  const StepOutcome outcome = run(step, jobOver(PostOptions::unpack(), std::nullopt, folder));
  EXPECT_EQ(outcome, problem(PostWords::diskFilledWhileUnpacking));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Words.txt.gz"});
}

TEST_F(UnpackStepTest, TwoPasswordsThatOnlyLookAlikeAreBothTried) {
  const std::string composed = "caf\u00E9";
  const std::string decomposed = "cafe\u0301";
  test::writeFile(dl + "/A.zip", test::startLike(test::Looks::zip));
  auto fake = std::make_shared<FakeExtractor>();
  fake->writes = 1;
  UnpackStep::Parts parts;
  parts.extractors = {fake};
  parts.limits.freeFloor = 0;
  parts.savedPasswords = [&] { return std::vector<std::string>{decomposed, composed, "", decomposed}; };
  run(UnpackStep(parts), jobOver(PostOptions::unpack(), composed));
  ASSERT_EQ(fake->passwordsSeen.size(), 1u);
  EXPECT_EQ(fake->passwordsSeen.front(), (std::vector<std::string>{composed, decomposed}));
}

TEST_F(UnpackStepTest, ASavedPasswordThatOnlyLooksLikeTheDownloadsOpensTheArchive) {
  const std::string composed = "caf\u00E9";
  const std::string decomposed = "cafe\u0301";
  ASSERT_NO_FATAL_FAILURE(zipCrypto(dl, "Locked.zip", decomposed));
  UnpackStep::Parts parts = realParts();
  parts.savedPasswords = [&] { return std::vector<std::string>{decomposed}; };
  EXPECT_EQ(run(UnpackStep(parts), jobOver(PostOptions::unpack(), composed)),
            whole("unpacked into \u201CLocked\u201D, opened with a saved password"));
  EXPECT_EQ(test::readFile(dl + "/Locked/secret.txt"), "locked away");
  EXPECT_EQ(archivePassword(), decomposed);
}

TEST_F(UnpackStepTest, FailureSentencesFromRealArchives) {
  struct Case {
    std::string name;
    std::function<void(UnpackStepTest&)> make;
    std::optional<std::string> password;
    StepOutcome expected;
  };
  const std::vector<Case> cases = {
      {"missing volumes",
       [](UnpackStepTest& t) {
         for (int part : {1, 2, 4, 5, 6, 7, 8}) {
           test::copyFile(test::fixture("rar5-multiarchive.part0" + std::to_string(part) + ".rar"),
                          t.dl + "/Show.part0" + std::to_string(part) + ".rar");
         }
       },
       std::nullopt, problem(PostWords::archiveIncomplete(3))},
      {"wrong password",
       [](UnpackStepTest& t) {
         fs::create_directories(t.scratch.file("src"));
         test::writeFile(t.scratch.file("src/secret.txt"), "locked away");
         ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", "-tzip", "-pright", t.dl + "/Locked.zip", "secret.txt"}, t.scratch.file("src")));
       },
       "wrong", {StepOutcome::NeedsPassword{std::string(PostWords::wrongPassword)}}},
      {"needs a password",
       [](UnpackStepTest& t) {
         fs::create_directories(t.scratch.file("src"));
         test::writeFile(t.scratch.file("src/secret.txt"), "locked away");
         ASSERT_NO_FATAL_FAILURE(sevenZip({"a", "-bd", "-tzip", "-pright", t.dl + "/Locked.zip", "secret.txt"}, t.scratch.file("src")));
       },
       std::nullopt, {StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}}},
      {"unsupported", [](UnpackStepTest& t) { test::copyFile(test::fixture("rar5-encrypted-filenames.rar"), t.dl + "/E.rar"); },
       std::nullopt, problem(PostWords::cannotUnpackYet)},
      {"damaged", [](UnpackStepTest& t) { test::copyFile(test::fixture("sevenzip-malformed.7z"), t.dl + "/M.7z"); },
       std::nullopt, problem(PostWords::archiveDamaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dl);
    fs::create_directories(dl);
    ASSERT_NO_FATAL_FAILURE(c.make(*this));
    const std::vector<std::string> before = namesIn(dl);
    EXPECT_EQ(run(UnpackStep(realParts()), jobOver(PostOptions::unpack(), c.password)), c.expected);
    EXPECT_EQ(namesIn(dl), before);
  }
}

TEST_F(UnpackStepTest, AZipDamagedUnderTheRightPasswordIsDamagedAndAWrongPasswordThatPassesItsCheckIsThePassword) {
  const std::string made = scratch.file("made");
  fs::create_directories(made);
  ASSERT_NO_FATAL_FAILURE(damagedZips(made));
  const std::string lucky = test::readFile(made + "/lucky.txt");
  const StepOutcome damaged = problem(PostWords::archiveDamaged);
  const StepOutcome wrong{StepOutcome::NeedsPassword{std::string(PostWords::wrongPassword)}};
  const StepOutcome needs{StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}};
  struct Case {
    std::string archive;
    std::optional<std::string> password;  // the download's own
    std::vector<std::string> saved;
    StepOutcome expected;
  };
  const std::vector<Case> cases = {
      {"ZipCrypto.zip", "right", {}, damaged},
      {"ZipCrypto.zip", std::nullopt, {"right"}, damaged},
      {"ZipCrypto.zip", lucky, {}, wrong},
      {"ZipCrypto.zip", std::nullopt, {lucky}, needs},
      {"AES.zip", "right", {}, damaged},
      {"AES.zip", std::nullopt, {"right"}, damaged},
      {"AES-forged.zip", "forged", {}, wrong},
      {"AES-forged.zip", std::nullopt, {"forged"}, needs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " with " + c.password.value_or("no password of its own") + ", " +
                 std::to_string(c.saved.size()) + " saved");
    fs::remove_all(dl);
    fs::create_directories(dl);
    test::copyFile(made + "/" + c.archive, dl + "/Rows.zip");
    UnpackStep::Parts parts = realParts();
    parts.savedPasswords = [saved = c.saved] { return saved; };
    EXPECT_EQ(run(UnpackStep(parts), jobOver(PostOptions::unpack(), c.password)), c.expected);
    EXPECT_EQ(namesIn(dl), std::vector<std::string>{"Rows.zip"});
  }
}

TEST_F(UnpackStepTest, AnEncryptedRarThatCannotBeReadHereIsUnsupported) {
  test::copyFile(test::fixture("rar5-encrypted.rar"), dl + "/E.rar");
  const StepOutcome outcome = run(UnpackStep(realParts()), jobOver(PostOptions::unpack(), "password"));
  EXPECT_EQ(outcome, problem(PostWords::cannotUnpackYet));
  EXPECT_EQ(namesIn(dl), std::vector<std::string>{"E.rar"});
}

TEST_F(UnpackStepTest, FailureOutcomes) {
  const UnpackStep step(UnpackStep::Parts{.extractors = {}});
  ArchiveSet zip;
  zip.format = ArchiveFormat::zip;
  ArchiveSet rar;
  rar.format = ArchiveFormat::rar5;
  ArchiveSet joined = zip;
  joined.joinedName = "a.zip";
  const auto needs = [](const char* text) { return StepOutcome{StepOutcome::NeedsPassword{std::string(text)}}; };
  struct Case {
    std::exception_ptr error;
    const ArchiveSet* set;
    std::optional<std::string> password;
    StepOutcome expected;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(UnpackHalt("Stop here.")), &zip, {}, problem("Stop here.")},
      {std::make_exception_ptr(UnpackTrip(UnpackTrip::Kind::tooLarge)), &zip, {}, problem(PostWords::unpackTooLarge)},
      {std::make_exception_ptr(UnpackTrip(UnpackTrip::Kind::diskFull)), &zip, {}, problem(PostWords::diskFilledWhileUnpacking)},
      {std::make_exception_ptr(UnpackTrip(UnpackTrip::Kind::stalled)), &zip, {}, problem(PostWords::unpackStalled)},
      {std::make_exception_ptr(ExtractError::unsupported("")), &zip, {}, problem(PostWords::cannotUnpackYet)},
      {std::make_exception_ptr(ExtractError::damaged("bad")), &rar, {}, problem(PostWords::rarNotUnpacked)},
      {std::make_exception_ptr(ExtractError::damaged("bad")), &joined, {}, problem(PostWords::archiveDamagedOrIncomplete)},
      {std::make_exception_ptr(ExtractError::damaged("bad")), &zip, {}, problem(PostWords::archiveDamaged)},
      {std::make_exception_ptr(ExtractError::partly(3, {"x"})), &zip, {}, problem(PostWords::archiveDamaged)},
      {std::make_exception_ptr(ExtractError::missingPart(4)), &rar, {}, problem(PostWords::archiveIncomplete(4))},
      {std::make_exception_ptr(ExtractError::noSpace(0, 0)), &zip, {}, problem(PostWords::diskFilledWhileUnpacking)},
      {std::make_exception_ptr(ExtractError::noSpace(5000000000, 1000000000)), &zip, {},
       problem(PostWords::noRoomToUnpack(5000000000, 1000000000))},
      {std::make_exception_ptr(ExtractError::failed("x")), &rar, {}, problem(PostWords::rarNotUnpacked)},
      {std::make_exception_ptr(ExtractError::failed("x")), &zip, {}, problem(PostWords::unpackFailed)},
      {std::make_exception_ptr(ExtractError::needsPassword()), &zip, "pw", needs(PostWords::needsPassword)},
      {std::make_exception_ptr(ExtractError::wrongPassword()), &zip, {}, needs(PostWords::needsPassword)},
      {std::make_exception_ptr(ExtractError::wrongPassword()), &zip, "pw", needs(PostWords::wrongPassword)},
      {std::make_exception_ptr(std::runtime_error("odd")), nullptr, {}, problem(PostWords::unpackFailed)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(step.failureOutcome(cases[i].error, cases[i].set, cases[i].password, nullptr), cases[i].expected) << i;
  }
  step.failureOutcome(std::make_exception_ptr(ExtractError::unsupported("no rar here")), &zip, {}, activity.get());
  EXPECT_EQ(activity->snapshot().event, "Unpack: no rar here");
}

TEST(UnpackLimitsTest, AllowedSizesAndPlanProgress) {
  const UnpackLimits limits;
  EXPECT_EQ(limits.allowedSize(10 << 20), std::int64_t{2000} << 20);
  EXPECT_EQ(limits.allowedSize(1 << 20), std::int64_t{1} << 30);
  EXPECT_EQ(limits.allowedSize(-5), std::int64_t{1} << 30);
  EXPECT_EQ(limits.allowedSize(std::int64_t{1} << 60), std::numeric_limits<std::int64_t>::max());
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  UnpackStep::Plan plan;
  plan.listed = 500;
  const auto progress = UnpackStep::planProgress([&](std::int64_t a, std::int64_t b) { seen.emplace_back(a, b); }, 1000, plan, 9);
  for (std::int64_t n : {-7, 250, 9000}) progress(n);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 9}, {1250, 9}, {1500, 9}}));
  UnpackStep::Plan empty;
  seen.clear();
  UnpackStep::planProgress([&](std::int64_t a, std::int64_t b) { seen.emplace_back(a, b); }, 10, empty, 1)(50);
  EXPECT_EQ(seen.front().first, 11);
}

}  // namespace
}  // namespace plimsa
