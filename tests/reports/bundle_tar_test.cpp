// ustar records: every header field, the checksum, the split of long names
// into prefix and name, the names that are refused, and padding.
#include "reports/bundle_tar.hpp"

#include <gtest/gtest.h>

#include "base/writer.hpp"

using vyx::Error;
namespace tar = vyx::bundle_tar;

namespace {

// Copies the field's raw bytes, NULs included, so a test can check a field's terminator as well as
// its digits.
std::string field(const tar::HeaderRecord& h, size_t offset, size_t length) {
  return std::string(h.data() + offset, length);
}

// The name and prefix fields without their trailing zeros.
std::string text(const tar::HeaderRecord& h, size_t offset, size_t length) {
  // Cuts at the first NUL. A name that fills all 100 bytes has no NUL, so find returns npos and
  // the whole field is kept.
  std::string s = field(h, offset, length);
  return s.substr(0, s.find('\0'));
}

}  // namespace

TEST(BundleTar, HeaderFields) {
  tar::HeaderRecord h{};
  ASSERT_TRUE(tar::writeHeader(h, "artifacts/snapshot-1.json", 1234).has_value());
  EXPECT_EQ(text(h, 0, 100), "artifacts/snapshot-1.json");
  // Mode, uid and gid are each seven octal digits and a NUL.
  EXPECT_EQ(field(h, 100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(field(h, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(h, 116, 8), std::string("0000000\0", 8));
  // 1234 = 2*512 + 3*64 + 2*8 + 2, so the size is octal 2322, padded to eleven digits and a NUL.
  EXPECT_EQ(field(h, 124, 12), std::string("00000002322\0", 12));
  EXPECT_EQ(field(h, 136, 12), std::string("00000000000\0", 12));
  // The type flag '0' marks a regular file. The link name that follows stays empty.
  EXPECT_EQ(h[156], '0');
  EXPECT_EQ(field(h, 157, 100), std::string(100, '\0'));
  // The magic is "ustar" with its NUL, then the two-character version "00".
  EXPECT_EQ(field(h, 257, 8), std::string("ustar\0"
                                          "00",
                                          8));
  EXPECT_EQ(field(h, 265, 64), std::string(64, '\0'));
  EXPECT_EQ(field(h, 329, 16), std::string("0000000\0"
                                           "0000000\0",
                                           16));
  // The prefix is 155 bytes and 12 bytes of padding follow it. Both stay zero here because the
  // name fits the name field.
  EXPECT_EQ(field(h, 345, 167), std::string(167, '\0'));

  // The checksum: six octal digits, NUL, space; the sum of the record with
  // the field taken as eight spaces.
  EXPECT_EQ(h[154], '\0');
  EXPECT_EQ(h[155], ' ');
  unsigned stored = std::stoul(field(h, 148, 6), nullptr, 8);
  unsigned sum = 0;
  // Each byte of the checksum field counts as a space (32), so the field adds 8*32 = 256. Bytes go
  // through unsigned char so that high bytes add their value instead of going negative.
  for (size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  EXPECT_EQ(stored, sum);
}

TEST(BundleTar, LongNamesSplitAtTheRightmostFittingSlash) {
  struct Case {
    std::string name;
    std::string prefix;  // empty: stored whole in the name field
    std::string base;
  };
  // The cases trace the split. "artifacts/"+d60+"/"+f50 is 121 bytes, so it splits at its last
  // slash into a 70-byte prefix and f50. p155+"/"+f100 fills both fields exactly.
  // "a/b/"+97c+"/eee" gives a 101-byte prefix and "eee". f100 alone fits the name field whole.
  const std::string d60(60, 'd'), f50(50, 'f'), f100(100, 'f'), p155(155, 'p');
  const Case cases[] = {
      {f100, "", f100},
      {"artifacts/" + d60 + "/" + f50, "artifacts/" + d60, f50},
      {"a/" + f100, "a", f100},
      {p155 + "/" + f100, p155, f100},
      {"a/b/" + std::string(97, 'c') + "/" + std::string(3, 'e'), "a/b/" + std::string(97, 'c'), "eee"},
  };
  for (const Case& c : cases) {
    tar::HeaderRecord h{};
    ASSERT_TRUE(tar::writeHeader(h, c.name, 0).has_value()) << c.name;
    EXPECT_EQ(text(h, 0, 100), c.base.substr(0, 100));
    EXPECT_EQ(text(h, 345, 155), c.prefix);
  }
  // A final part of 101 bytes fits no split, with or without a slash, and a 156-byte part before
  // the slash overflows the prefix.
  for (const std::string& tooLong :
       {"artifacts/" + std::string(101, 'f'), std::string(101, 'f'), std::string(156, 'p') + "/" + f50}) {
    tar::HeaderRecord h{};
    auto s = tar::writeHeader(h, tooLong, 0);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), Error::ArchivePathTooLong);
  }
}

TEST(BundleTar, SizeFieldLimit) {
  tar::HeaderRecord h{};
  ASSERT_TRUE(tar::writeHeader(h, "big", tar::kMaxEntrySize).has_value());
  // kMaxEntrySize is written as eleven 7s, the largest value the size field's digits hold. One
  // byte more is refused.
  EXPECT_EQ(field(h, 124, 12), std::string("77777777777\0", 12));
  tar::HeaderRecord h2{};
  auto s = tar::writeHeader(h2, "big", tar::kMaxEntrySize + 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), Error::FileTooBig);
}

TEST(BundleTar, UnsafeNames) {
  // Any ".." inside a name is refused, even within a file name like "a..b.png", and so is a
  // leading slash. A leading dot and single dots are accepted.
  for (const char* name : {"/etc/passwd", "artifacts/../x", "artifacts/a..b.png", ".."}) {
    auto s = tar::checkEntryName(name);
    ASSERT_FALSE(s.has_value()) << name;
    EXPECT_EQ(s.error(), Error::UnsafeArchivePath);
  }
  for (const char* name : {"artifacts/.hidden", "artifacts/a.b.c", "trace.json"}) {
    EXPECT_TRUE(tar::checkEntryName(name).has_value()) << name;
  }
}

TEST(BundleTar, EntriesArePaddedToWholeBlocks) {
  struct Case {
    size_t length;
    size_t total;
  };
  // The total is a 512-byte header plus the data rounded up to whole blocks: 0 gives 512, 1 gives
  // 1024, 512 gives 1024 and 513 gives 1536.
  for (const Case& c : {Case{0, 512}, Case{1, 1024}, Case{512, 1024}, Case{513, 1536}}) {
    vyx::StringWriter w;
    ASSERT_TRUE(tar::writeBytes("f", std::string(c.length, 'x'), w).has_value());
    EXPECT_EQ(w.str().size(), c.total) << c.length;
    // Every byte from the end of the data to the end of the last block is zero.
    EXPECT_EQ(w.str().substr(512 + c.length), std::string(c.total - 512 - c.length, '\0'));
  }
  vyx::StringWriter end;
  ASSERT_TRUE(tar::writeEnd(end).has_value());
  // The end of the archive is two zero blocks.
  EXPECT_EQ(end.str(), std::string(1024, '\0'));
}
