/*
 * Drives the PAR2 packet reader over files put together byte by byte and checks what ends up in a
 * Par2SetBuilder. The helpers at the top lay out packet bodies, creator::packet puts a 64-byte
 * header before each, and the fixture writes the joined packets to a scratch folder for
 * Par2Packets::read or readAll. A builder gathers across calls, so a test about several files
 * passes the same one again, while independent cases start a fresh one. Most set IDs are the MD5
 * of a Main body, so that body is built first even where no Main packet goes into the file.
 */
#include "core/par2/Par2Packets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>

#include "core/base/Error.h"
#include "core/par2/Md5.h"
#include "core/par2/Par2Error.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
namespace creator = testsupport::Par2Creator;

// Fills the 16-byte type field of a packet header: "PAR 2.0", a NUL, then the name padded with
// NULs. The NUL is appended separately because the explicit length 7 leaves it out. Eight
// characters, as in "RecvSlic", fill the field exactly; the resize would cut a longer name.
std::string typeText(std::string_view name) {
  std::string type("PAR 2.0", 7);
  type += '\0';
  type += name;
  type.resize(16, '\0');
  return type;
}

std::array<std::uint8_t, 16> idOf(const Bytes& body) { return Md5::of(body).bytes(); }

// Least significant byte first: value 7 in 4 bytes gives 7, 0, 0, 0. Ask for at most 8 bytes,
// since a shift by 64 or more on a 64-bit value is undefined.
void putLE(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The count is taken from the list, so it agrees with the IDs that follow; a test that needs a
// false count lays out its body by hand. One ID gives 8 + 4 + 16 = 28 bytes, and so a packet of
// 92.
Bytes mainBody(std::uint64_t sliceSize, const std::vector<std::array<std::uint8_t, 16>>& ids) {
  Bytes body;
  putLE(body, sliceSize, 8);
  putLE(body, ids.size(), 4);
  for (const auto& id : ids) body.insert(body.end(), id.begin(), id.end());
  return body;
}

// 16 bytes of ID, 32 of filler and 8 of length put the name at byte 56. Zeros then fill the body
// to a multiple of four, as packet lengths require: "a.bin" ends at 61 and is padded to 64.
Bytes descBody(const std::array<std::uint8_t, 16>& id, std::uint64_t length, const std::string& name) {
  Bytes body(id.begin(), id.end());
  body.resize(48, 0x11);  // whole-file MD5 and first-16k MD5 do not matter here
  putLE(body, length, 8);
  body.insert(body.end(), name.begin(), name.end());
  while (body.size() % 4) body.push_back(0);
  return body;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Par2PacketsTest : public ::testing::Test {
 protected:
  // Hands back the path in the form the reader is given, so that a test can compare it with the
  // paths kept in sources and recovery references.
  std::string write(const std::string& name, const Bytes& bytes) {
    const auto path = scratch.file(name);
    test::writeBytes(path, bytes);
    return path;
  }

  test::ScratchFolder scratch;
  // The elements not listed are zero, so the two IDs are full 16-byte values that differ from the
  // first byte on.
  const std::array<std::uint8_t, 16> fileID{1, 2, 3};
  const std::array<std::uint8_t, 16> otherID{9, 9, 9};
};

TEST_F(Par2PacketsTest, ShortOrEmptyFilesAddNothing) {
  // 63 bytes is one short of a packet header. The 5000 bytes have room for packets but hold no
  // magic, so neither file may count as damaged.
  for (const Bytes& bytes : {Bytes(63, 'P'), Bytes(5000, 0x55)}) {
    Par2SetBuilder builder;
    Par2Packets::read(write("x.par2", bytes), builder, [] { return false; });
    EXPECT_EQ(builder.damagedPackets, 0);
    EXPECT_TRUE(builder.sources.empty());
  }
}

TEST_F(Par2PacketsTest, GarbageBetweenPacketsAndAcrossWindowEdges) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  const Bytes mainPacket = creator::packet(set, typeText("Main"), main);
  const Bytes descPacket = creator::packet(set, typeText("FileDesc"), descBody(fileID, 10, "a.bin"));
  // The second packet starts so that its magic straddles the first 1 MiB window's end.
  Bytes garbage((1 << 20) - 4 - mainPacket.size(), 0xEE);
  // The Main packet is 92 bytes and the garbage ends at 1048572, so four bytes of the next magic
  // lie on each side of 1048576. A search that took each window by itself would miss that packet.
  const auto path = write("x.par2", concat({mainPacket, garbage, descPacket, Bytes(100, 0x77)}));
  Par2SetBuilder builder;
  Par2Packets::read(path, builder);
  ASSERT_EQ(builder.mains.size(), 1u);
  EXPECT_EQ(builder.descs[Par2Hash::fromBytes(set.data())].size(), 1u);
  EXPECT_EQ(builder.damagedPackets, 0);
  // The file gave two packets to the set, yet its path is listed once.
  EXPECT_EQ(builder.sources[Par2Hash::fromBytes(set.data())], std::vector<std::string>{path});
}

TEST_F(Par2PacketsTest, BadLengthFieldsArePassedOverUncounted) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  const Bytes good = creator::packet(set, typeText("Main"), main);
  // 60 is less than a header, 66 is not a multiple of four, and 2^40 runs past the end of the
  // file. The search has to go on close behind the magic: a reader that skipped 60 bytes on the
  // word of the field would step over the good packet at offset 16.
  for (const std::uint64_t length : {60ull, 66ull, 1ull << 40}) {
    // A lone magic and length field, then a good packet 16 bytes on.
    Bytes bad(Par2Packets::magic.begin(), Par2Packets::magic.end());
    putLE(bad, length, 8);
    Par2SetBuilder builder;
    Par2Packets::read(write("x.par2", concat({bad, good})), builder);
    EXPECT_EQ(builder.mains.size(), 1u) << length;
    EXPECT_EQ(builder.damagedPackets, 0) << length;
  }
}

TEST_F(Par2PacketsTest, FlippedByteCountsOnceAndTheNextPacketIsRead) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  Bytes broken = creator::packet(set, typeText("FileDesc"), descBody(fileID, 10, "a.bin"));
  // Byte 80 is 16 bytes into the body, just behind the file ID. The header with its length stays
  // intact, so the packet's MD5 is what gives the damage away.
  broken[80] ^= 1;
  Par2SetBuilder builder;
  Par2Packets::read(write("x.par2", concat({broken, creator::packet(set, typeText("Main"), main)})), builder);
  EXPECT_EQ(builder.damagedPackets, 1);
  EXPECT_EQ(builder.mains.size(), 1u);
  // The map itself must be empty, so a refused packet may not even leave an empty entry for its
  // set.
  EXPECT_TRUE(builder.descs.empty());
}

TEST_F(Par2PacketsTest, RecoveryPacketsAreReferencedNeverLoaded) {
  const Bytes main = mainBody(8, {fileID});
  const auto set = idOf(main);
  Bytes body;
  putLE(body, 7, 4);
  putLE(body, 0x0102030405060708ull, 8);
  const Bytes recovery = creator::packet(set, typeText("RecvSlic"), body);
  // This body is the exponent alone. Its hash is right, but there is no slice data behind the
  // exponent, so it counts as damaged.
  const Bytes empty = creator::packet(set, typeText("RecvSlic"), Bytes{7, 0, 0, 0});
  // A packet with a right hash and a type the reader has no use for is neither kept nor counted.
  const Bytes unknown = creator::packet(set, typeText("Unknown"), Bytes(4, 1));
  const auto path = write("x.par2", concat({Bytes(12, 0), recovery, empty, unknown}));
  Par2SetBuilder builder;
  Par2Packets::read(path, builder);
  const auto& refs = builder.recovery[Par2Hash::fromBytes(set.data())];
  ASSERT_EQ(refs.size(), 1u);
  // The offset is measured from the start of the file: 12 zero bytes, 64 of header and 4 of
  // exponent put the data at 80. The length leaves the exponent out, so it is 8 and not 12.
  EXPECT_EQ(refs.at(7), (Par2RecoveryRef{7, path, 12 + 68, 8}));
  EXPECT_EQ(builder.damagedPackets, 1);  // the one without data
}

// Recovery packets are hashed many at a time, a damaged one found only after those behind it
// were met: what is taken must still be what a packet-by-packet reading takes. Twenty
// packets (more than are hashed together), two damaged, one of those hiding a whole packet
// in its data, and a Main packet between recovery packets.
TEST_F(Par2PacketsTest, RecoveryPacketsHashedTogetherAreTakenAsOneByOne) {
  const Bytes main = mainBody(64, {fileID});
  const auto set = idOf(main);
  const Bytes hidden = creator::packet(set, typeText("Creator"), Bytes(8, 'x'));
  std::vector<Bytes> packets;
  std::map<std::uint32_t, std::int64_t> dataOffsets;
  std::int64_t at = 0;
  for (std::uint32_t e = 0; e < 20; ++e) {
    Bytes body;
    putLE(body, e, 4);
    const Bytes data = test::randomBytes(64, 900 + e);
    body.insert(body.end(), data.begin(), data.end());
    // The hidden packet follows 64 random bytes, so it starts at byte 132 of this one. The flip at
    // byte 80 below leaves it whole, and it may come to light only because the packet around it
    // fails its hash.
    if (e == 9) body.insert(body.end(), hidden.begin(), hidden.end());  // recovery data may hold anything
    Bytes packet = creator::packet(set, typeText("RecvSlic"), body);
    if (e == 4 || e == 9) packet[80] ^= 1;
    // The data starts behind 64 bytes of header and 4 of exponent. Ordinary packets are 132 bytes,
    // so exponent 4 has 528 + 68 = 596. Packet 9 is 204 bytes and the Main packet adds 92 after
    // exponent 17, which puts the data of exponent 18 at 2608.
    dataOffsets[e] = at + 68;
    at += static_cast<std::int64_t>(packet.size());
    packets.push_back(packet);
    if (e == 17) {
      packets.push_back(creator::packet(set, typeText("Main"), main));
      at += static_cast<std::int64_t>(packets.back().size());
    }
  }
  Bytes file;
  for (const auto& packet : packets) file.insert(file.end(), packet.begin(), packet.end());
  Par2SetBuilder builder;
  Par2Packets::read(write("x.par2", file), builder);
  EXPECT_EQ(builder.damagedPackets, 2);
  EXPECT_EQ(builder.mains.size(), 1u);
  EXPECT_EQ(builder.creators.size(), 1u);  // found behind the damaged packet's first bytes
  const auto& refs = builder.recovery[Par2Hash::fromBytes(set.data())];
  ASSERT_EQ(refs.size(), 18u);
  EXPECT_FALSE(refs.contains(4));
  EXPECT_FALSE(refs.contains(9));
  for (std::uint32_t e = 0; e < 20; ++e) {
    if (e != 4 && e != 9) EXPECT_EQ(refs.at(e).dataOffset, dataOffsets[e]) << e;
  }
}

TEST_F(Par2PacketsTest, OversizePacketsAreDamagedTheLargestAllowedIsHashed) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  // 64 bytes of header and 56 of fixed fields leave 2097032 for the name, a multiple of four, so
  // no padding is added and the packet is exactly 2 MiB.
  const Bytes atLimit = creator::packet(set, typeText("FileDesc"), descBody(fileID, 10, std::string(2097152 - 64 - 56, 'n')));
  ASSERT_EQ(atLimit.size(), 2097152u);
  // Four bytes more is the smallest step up, because a length that is not a multiple of four would
  // be passed over uncounted instead.
  const Bytes over = creator::packet(set, typeText("FileDesc"), descBody(fileID, 10, std::string(2097156 - 64 - 56, 'n')));
  Par2SetBuilder builder;
  Par2Packets::read(write("x.par2", concat({atLimit, over})), builder);
  // The one counted is the larger packet. Had the packet at the limit been turned down as well,
  // the count would be 2.
  EXPECT_EQ(builder.damagedPackets, 1);
  EXPECT_TRUE(builder.descs[Par2Hash::fromBytes(set.data())].empty());  // the name is over 4096 bytes
}

TEST_F(Par2PacketsTest, MainPacketsFirstWinsRefusalsCounted) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  // This body goes out under its own MD5 as set ID, so the repeated file ID is the sole reason to
  // refuse it.
  const Bytes twice = mainBody(4096, {fileID, fileID});
  // This body goes out under the set ID of another body, so its MD5 does not match the ID in the
  // header.
  const Bytes wrongID = mainBody(4096, {otherID});
  const Bytes first = creator::packet(set, typeText("Main"), main);
  const auto a = write("a.par2", concat({first, creator::packet(set, typeText("Main"), wrongID)}));
  const auto b = write("b.par2", concat({first, creator::packet(idOf(twice), typeText("Main"), twice)}));
  Par2SetBuilder builder;
  Par2Packets::read(a, builder);
  Par2Packets::read(b, builder);
  EXPECT_EQ(builder.mains.size(), 1u);
  EXPECT_EQ(builder.refusedMains, 1);  // the repeated file ID; the mismatch after the first is not examined
  // The second file brings no new Main packet, but it still becomes a source of the set, in the
  // order of reading.
  EXPECT_EQ(builder.sources[Par2Hash::fromBytes(set.data())], (std::vector<std::string>{a, b}));
  // A fresh builder has no Main packet for this set yet, so here the mismatch is looked at and
  // counted.
  Par2SetBuilder alone;
  Par2Packets::read(write("c.par2", creator::packet(set, typeText("Main"), wrongID)), alone);
  EXPECT_EQ(alone.refusedMains, 1);
}

TEST_F(Par2PacketsTest, FileNamesAreDecodedAndMadeSafe) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  const std::array<std::uint8_t, 16> id2{2}, id3{3}, id4{4};
  // Four kinds of name: a path that climbs out of the folder, a byte that is not valid UTF-8,
  // nothing but NULs, and nothing but control characters.
  const auto path = write("x.par2", concat({
                                        creator::packet(set, typeText("FileDesc"), descBody(fileID, 10, "../../evil")),
                                        creator::packet(set, typeText("FileDesc"), descBody(id2, 10, "\xE9")),
                                        creator::packet(set, typeText("FileDesc"), descBody(id3, 10, std::string(4, '\0'))),
                                        creator::packet(set, typeText("FileDesc"), descBody(id4, 10, "\x01\x02")),
                                    }));
  Par2SetBuilder builder;
  Par2Packets::read(path, builder);
  const auto& descs = builder.descs[Par2Hash::fromBytes(set.data())];
  // The name made of NULs is empty once the padding is gone, so that description is dropped; the
  // lookups below find the other three.
  ASSERT_EQ(descs.size(), 3u);
  EXPECT_EQ(descs.at(Par2Hash::fromBytes(fileID.data())).name, "evil");
  EXPECT_EQ(descs.at(Par2Hash::fromBytes(fileID.data())).rawName, "../../evil");
  // A lone 0xE9 is taken as Latin-1, U+00E9, which is C3 A9 in UTF-8.
  EXPECT_EQ(descs.at(Par2Hash::fromBytes(id2.data())).rawName, "\xC3\xA9");
  EXPECT_EQ(descs.at(Par2Hash::fromBytes(id4.data())).name, "unnamed");
}

TEST_F(Par2PacketsTest, SliceSumsAndCreators) {
  const Bytes main = mainBody(4096, {fileID});
  const auto set = idOf(main);
  Bytes sums(fileID.begin(), fileID.end());
  // 16 bytes of file ID and one 20-byte entry, which is an MD5 of 16 bytes and a CRC-32 of 4. The
  // CRC checked below is therefore four bytes of 0xAB.
  sums.resize(16 + 20, 0xAB);
  Bytes other = sums;
  other[20] = 0;
  Bytes creatorText{'m', 'e', 0, 0};
  const auto path = write("x.par2", concat({creator::packet(set, typeText("IFSC"), sums),
                                            creator::packet(set, typeText("IFSC"), other),
                                            creator::packet(otherID, typeText("Creator"), creatorText)}));
  Par2SetBuilder builder;
  Par2Packets::read(path, builder);
  EXPECT_EQ(builder.sums[Par2Hash::fromBytes(set.data())][Par2Hash::fromBytes(fileID.data())][0].crc, 0xABABABABu);
  EXPECT_EQ(builder.creators[Par2Hash::fromBytes(otherID.data())], "me");
  // A Creator packet alone does not make the file a source of the set it names. contains is used
  // since operator[] would add the entry being asked about.
  EXPECT_FALSE(builder.sources.contains(Par2Hash::fromBytes(otherID.data())));
}

TEST_F(Par2PacketsTest, StopCheckLinksAndUnreadableFiles) {
  const auto path = write("x.par2", Bytes(64, 1));
  Par2SetBuilder builder;
  // 64 bytes is enough for a header, so the stop check is asked. The 63-byte file in the next
  // check is done with before that, and returns normally although the check would say stop.
  EXPECT_THROW(Par2Packets::read(path, builder, [] { return true; }), Cancelled);
  EXPECT_NO_THROW(Par2Packets::read(write("y.par2", Bytes(63, 1)), builder, [] { return true; }));
  std::filesystem::create_symlink(path, scratch.file("link.par2"));
  try {
    Par2Packets::read(scratch.file("link.par2"), builder);
    FAIL() << "a link was read";
  } catch (const Par2Error& error) {
    // The error carries the bare file name, not the path in the scratch folder.
    EXPECT_EQ(error, Par2Error::unreadable("link.par2"));
  }
  EXPECT_THROW(Par2Packets::read(scratch.file("none.par2"), builder), Par2Error);
  EXPECT_THROW(Par2Packets::read(scratch.path(), builder), Par2Error);
}

TEST_F(Par2PacketsTest, HostileCountsStayWithinTheFile) {
  // A Main packet that claims 32768 files but holds one ID, and one that claims 4 billion.
  Bytes huge;
  // Both bodies go out under their own MD5, so the count is what gets them refused. Each is 28
  // bytes with a single ID, while 32768 IDs would need 524288 bytes; a loop that believed the
  // count would run past the body.
  putLE(huge, 4096, 8);
  putLE(huge, 0xFFFFFFFFu, 4);
  huge.insert(huge.end(), fileID.begin(), fileID.end());
  Bytes many;
  putLE(many, 4096, 8);
  putLE(many, 32768, 4);
  many.insert(many.end(), fileID.begin(), fileID.end());
  Par2SetBuilder builder;
  Par2Packets::read(write("x.par2", concat({creator::packet(idOf(huge), typeText("Main"), huge),
                                           creator::packet(idOf(many), typeText("Main"), many)})),
                    builder);
  EXPECT_EQ(builder.refusedMains, 2);
  EXPECT_TRUE(builder.mains.empty());
}

// What a reading took in, as text, so that two readings compare whole.
std::string describe(const Par2SetBuilder& builder) {
  std::ostringstream out;
  // The base holds for the rest of the text, counts and offsets included, so an offset of 580
  // shows up as 244 in a failure message.
  out << std::hex;
  out << "damaged " << builder.damagedPackets << " refused " << builder.refusedMains << "\n";
  // The sets are walked in the stored order, so two readings that list them differently give
  // different text. at() throws for a set without sources, so each set in the order must have an
  // entry there.
  for (const auto& set : builder.order) {
    out << "set " << set.a << set.b << "\n";
    for (const auto& source : builder.sources.at(set)) out << " source " << source << "\n";
    if (const auto descs = builder.descs.find(set); descs != builder.descs.end()) {
      for (const auto& [id, desc] : descs->second) out << " desc " << id.a << id.b << " " << desc.name << "\n";
    }
    if (const auto sums = builder.sums.find(set); sums != builder.sums.end()) {
      for (const auto& [id, list] : sums->second) out << " sums " << id.a << id.b << " " << list.size() << "\n";
    }
    if (const auto refs = builder.recovery.find(set); refs != builder.recovery.end()) {
      for (const auto& [exponent, ref] : refs->second) {
        out << " recovery " << exponent << " " << ref.file << " " << ref.dataOffset << " " << ref.length << "\n";
      }
    }
  }
  // Creators are not part of the text, so a caller that cares about them compares that map
  // separately.
  return out.str();
}

// Reading many files with their recovery packets hashed ahead on several threads must take
// exactly what reading them one by one takes, whatever thread finishes first: a file whose
// copy repeats every packet (the first wins), damaged recovery packets (one hiding a whole
// packet in its data), garbage, a file that cannot be read, and more threads than packets.
TEST_F(Par2PacketsTest, ReadingAllOnManyThreadsTakesWhatOneByOneTakes) {
  std::vector<creator::InputFile> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back({"f" + std::to_string(i) + ".bin", test::randomBytes(5000 + 700 * i, 40 + i)});
  auto paths = test::writeSet(scratch.path(), creator::create(inputs, 512, 37));
  // With five or more paths, paths[3], which is copied next, cannot be the last one, which is
  // damaged further down.
  ASSERT_GE(paths.size(), 5u);
  // The same volume again under another name, read first: its packets win.
  const auto copy = write("a-copy.vol.par2", test::readBytes(paths[3]));
  paths.insert(paths.begin(), copy);
  // Two recovery packets of the largest volume damaged, one of them hiding a Creator packet
  // in its data; garbage behind the last.
  Bytes largest = test::readBytes(paths.back());
  std::vector<std::size_t> recoveryAt;
  const std::string recoveryType = typeText("RecvSlic");
  for (auto at = largest.begin();
       (at = std::search(at, largest.end(), recoveryType.begin(), recoveryType.end())) != largest.end(); ++at) {
    // The type field starts 48 bytes into a header, so stepping back from the match gives the
    // start of the packet.
    recoveryAt.push_back(static_cast<std::size_t>(at - largest.begin()) - 48);
  }
  ASSERT_GE(recoveryAt.size(), 4u);
  const Bytes hidden = creator::packet(fileID, typeText("Creator"), Bytes(8, 'x'));
  // Slice data starts at byte 68, so this overwrites data from its byte 32 on. The 72 bytes end at
  // 172, inside a packet of 580, which spoils the outer hash while the hidden packet stays whole.
  std::copy(hidden.begin(), hidden.end(), largest.begin() + static_cast<std::ptrdiff_t>(recoveryAt[1] + 100));
  // Byte 90 is slice data too, so the length and type of this packet can still be read.
  largest[recoveryAt[3] + 90] ^= 1;
  largest.insert(largest.end(), 3000, 0x5A);
  test::writeBytes(paths.back(), largest);
  // This path is never written, so reading it has to fail without spoiling what the other files
  // gave.
  paths.push_back(scratch.file("none.par2"));

  Par2SetBuilder oneByOne;
  std::vector<bool> failed;
  for (const auto& path : paths) {
    bool threw = false;
    try {
      Par2Packets::read(path, oneByOne);
    } catch (const Par2Error&) {
      threw = true;
    }
    failed.push_back(threw);
  }
  ASSERT_TRUE(failed.back());
  ASSERT_GE(oneByOne.damagedPackets, 1);
  const std::string expected = describe(oneByOne);
  for (const std::size_t threads : {1u, 2u, 3u, 8u, 64u}) {
    Par2SetBuilder all;
    const auto errors = Par2Packets::readAll(paths, all, threads);
    ASSERT_EQ(errors.size(), paths.size());
    // read throws for a file it cannot read, whereas readAll returns one entry for each path, in
    // the same order, null where the reading went well.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(errors[i] != nullptr, failed[i]) << threads << " " << i;
    EXPECT_EQ(describe(all), expected) << threads;
    EXPECT_EQ(all.creators, oneByOne.creators) << threads;
  }
}

TEST_F(Par2PacketsTest, ReadingAllStopsWhenAsked) {
  std::vector<creator::InputFile> inputs{{"f.bin", test::randomBytes(4000, 7)}};
  const auto paths = test::writeSet(scratch.path(), creator::create(inputs, 512, 8));
  for (const std::size_t threads : {1u, 4u}) {
    Par2SetBuilder builder;
    // A stop comes out of readAll as an exception instead of landing in its list of errors, with
    // one thread as with several.
    EXPECT_THROW(Par2Packets::readAll(paths, builder, threads, [] { return true; }), Cancelled) << threads;
  }
}

}  // namespace
}  // namespace plimsa
