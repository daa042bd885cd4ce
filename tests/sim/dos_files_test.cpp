// The simulated DOS's file functions on a disk folder: what each returns, what
// the folder holds afterwards, and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "tests/common/case_name.h"
#include "tests/common/temp_folder.h"
#include "tests/sim/dos_disk.h"

namespace {

using dos_test::DosDisk;
using dos_test::kBuffer;
using dos_test::patterned;
using sim::DosError;
namespace fs = std::filesystem;

// The origins of a DOS seek, as function 42h takes them in AL.
constexpr uint8_t kFromStart = 0;
constexpr uint8_t kFromCurrent = 1;
constexpr uint8_t kFromEnd = 2;
constexpr uint16_t kFirstFileHandle = 5;

TEST_F(DosDisk, CreateWriteCloseOpenReadRoundTrip) {
    // 40000 bytes take two transfers, 32768 and then 7232, so the test also covers the position
    // moving on between calls.
    const std::vector<uint8_t> data = patterned(40000);
    fill_buffer({data.begin(), data.begin() + 32768});
    const sim::DosOutcome created = create("backup.bak");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value, kFirstFileHandle) << "handles 0-4 are the standard devices";
    EXPECT_EQ(write(uint16_t(created.value), 32768).value, 32768u);
    // The pattern differs between the two parts (byte 0 is 5Ah, byte 32768 is DAh), so a second
    // write that landed on the first would be seen.
    fill_buffer({data.begin() + 32768, data.end()});
    EXPECT_EQ(write(uint16_t(created.value), uint16_t(data.size() - 32768)).value,
              data.size() - 32768);
    // The host file is compared after the close, and open_handles() must then be back at 0.
    EXPECT_TRUE(close(uint16_t(created.value)).ok());

    EXPECT_EQ(host_file("BACKUP.BAK"), data) << "created under its upper-case name";
    EXPECT_EQ(dos().files(), std::vector<std::string>{"BACKUP.BAK"});
    EXPECT_EQ(dos().open_handles(), 0u);

    // Opened with access 0, for reading only; the seeks below need no more than that.
    const sim::DosOutcome opened = open("BACKUP.BAK");
    ASSERT_TRUE(opened.ok());
    const uint16_t h = uint16_t(opened.value);
    EXPECT_EQ(seek(h, kFromEnd).value, data.size()) << "the size, as a seek to the end";
    // Finding the size left the position at the end, so it must go back before the reads.
    EXPECT_EQ(seek(h, kFromStart).value, 0u);
    EXPECT_EQ(read(h, 32768).value, 32768u);
    // Compared before the next read, which uses the same buffer and would overwrite it.
    EXPECT_EQ(buffer(32768), std::vector<uint8_t>(data.begin(), data.begin() + 32768));
    EXPECT_EQ(read(h, 32768).value, data.size() - 32768) << "the rest of the file only";
    EXPECT_EQ(read(h, 32768).value, 0u) << "at the end: nothing, and no error";
    EXPECT_EQ(dos().open_handles(), 1u);
}

TEST_F(DosDisk, NamesMatchTheHostFilesWhateverTheirCase) {
    put("torvanex.bak", patterned(100));
    for (const char* name : {"TORVANEX.BAK", "torvanex.bak", "Torvanex.Bak"}) {
        SCOPED_TRACE(name);
        const sim::DosOutcome o = open(name);
        ASSERT_TRUE(o.ok());
        // Asks for 1000 bytes of a 100-byte file; the count of 100 shows that the open reached
        // this file and not a new, empty one.
        EXPECT_EQ(read(uint16_t(o.value), 1000).value, 100u);
        close(uint16_t(o.value));
    }
    // A create finds the existing file and cuts it instead of adding a second.
    ASSERT_TRUE(create("TORVANEX.BAK").ok());
    // The host file keeps its lower-case spelling. On a host that tells case apart, a second entry
    // in capitals would appear in this list.
    EXPECT_EQ(host_names(), (std::vector<std::string>{"disk", "disk/torvanex.bak"}));
    EXPECT_EQ(host_file("torvanex.bak")->size(), 0u);
    EXPECT_EQ(dos().file("TorVanex.bak")->size(), 0u);
}

// Nothing but a bare 8.3 name reaches the folder; the rest never touches the host.
class BadNameTest : public DosDisk, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadNameTest, IsPathNotFoundForEveryNamingFunction) {
    // A real file for the names to hit: "../disk/VICTIM.TXT" leads back to it if the path is
    // followed.
    put("VICTIM.TXT", patterned(10));
    const std::string name = GetParam();
    EXPECT_EQ(create(name).error, DosError::PathNotFound);
    EXPECT_EQ(open(name).error, DosError::PathNotFound);
    EXPECT_EQ(remove(name).error, DosError::PathNotFound);
    // Rename is tried with the bad name on each side, since both the old and the new name have to
    // pass the same check.
    EXPECT_EQ(rename(name, "NEW.TXT").error, DosError::PathNotFound);
    EXPECT_EQ(rename("VICTIM.TXT", name).error, DosError::PathNotFound);
    EXPECT_EQ(host_names(), (std::vector<std::string>{"disk", "disk/VICTIM.TXT"}))
        << "nothing created, moved or deleted, inside the folder or beside it";
}

// The rows break the 8.3 form in different ways: no name at all, dots only, path separators and a
// drive letter, nine characters before the dot or four after it, an empty part on either side of
// the dot, a second dot, wildcards, and characters such as a space or a plus sign.
INSTANTIATE_TEST_SUITE_P(Names, BadNameTest,
                         ::testing::Values("", ".", "..", "../disk/VICTIM.TXT", "../OUT.TXT",
                                           "..\\OUT.TXT", "SUB/X.TXT", "SUB\\X.TXT", "C:X.TXT",
                                           "/tmp/X.TXT", "NINECHARS.TXT", "A.TXTX", "A.", ".TXT",
                                           "A.B.C", "A*.TXT", "A?.TXT", "A B.TXT", "A+B.TXT"),
                         [](const auto& info) {
                             // gtest needs a distinct name for each case. The index provides that
                             // even where case_name() gives two of these strings the same text.
                             return "n" + std::to_string(info.index) + "_" +
                                    test_support::case_name(info.param);
                         });

TEST_F(DosDisk, ValidNamesOfEveryLength) {
    // The lengths run from a single character to the full eight plus three. The fourth name is
    // made almost wholly of punctuation DOS allows, with eight characters before the dot and three
    // after.
    for (const char* name : {"A", "A.B", "ABCDEFGH.XYZ", "1$%'-@_~.{}!", "Z.Z9"}) {
        SCOPED_TRACE(name);
        const sim::DosOutcome o = create(name);
        ASSERT_TRUE(o.ok());
        close(uint16_t(o.value));
    }
    // Counts the files after all five creates, so two names that were folded into one would show
    // up here.
    EXPECT_EQ(dos().files().size(), 5u);
}

// The name is more than a label: run_case() looks up the call to make by it, so a new row needs a
// branch with the same spelling.
struct ErrorCase {
    const char* name;
    DosError expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Each function's failures on a disk with FILE.TXT (100 bytes) and the
// read-only RO.TXT; nothing is open.
class ErrorCodeTest : public DosDisk, public ::testing::WithParamInterface<ErrorCase> {
protected:
    // Runs the one call that `which` names and returns its outcome. Some cases first open a file
    // to get a valid handle, and then only the outcome of the last call counts.
    sim::DosOutcome run_case(const std::string& which) {
        if (which == "open_missing") return open("NONE.TXT");
        if (which == "open_access_3") return open("FILE.TXT", 3);
        if (which == "open_read_only_for_write") return open("RO.TXT", 1);
        if (which == "open_read_only_read_write") return open("RO.TXT", 2);
        if (which == "create_read_only") return create("RO.TXT");
        // 10h is the directory attribute, which a create can't give to a file.
        if (which == "create_directory_attribute") return create("DIR", 0x10);
        if (which == "delete_missing") return remove("NONE.TXT");
        if (which == "delete_read_only") return remove("RO.TXT");
        if (which == "rename_missing") return rename("NONE.TXT", "NEW.TXT");
        if (which == "rename_onto_existing") return rename("FILE.TXT", "RO.TXT");
        // No file has been opened in these cases, so the first file handle, 5, and those above it
        // are all unused.
        if (which == "close_never_opened") return close(9);
        if (which == "read_never_opened") return read(9, 10);
        if (which == "write_never_opened") return write(19, 10);
        if (which == "seek_past_table") return seek(200, kFromStart);
        // The handle is a good one here, so the origin is the only thing left to refuse.
        if (which == "seek_origin_3") {
            const uint16_t h = uint16_t(open("FILE.TXT").value);
            return seek(h, 3);
        }
        if (which == "write_on_read_handle") {
            const uint16_t h = uint16_t(open("FILE.TXT").value);
            return write(h, 10);
        }
        if (which == "read_on_write_handle") {
            const uint16_t h = uint16_t(open("FILE.TXT", 1).value);
            return read(h, 10);
        }
        // The result of the first close is dropped; the second finds the handle already free.
        if (which == "close_twice") {
            const uint16_t h = uint16_t(open("FILE.TXT").value);
            close(h);
            return close(h);
        }
        // A row without a branch fails the test by itself. The empty outcome returned after it
        // would not say why.
        ADD_FAILURE() << "no such case";
        return {};
    }
};

TEST_P(ErrorCodeTest, FailsWithDosCode) {
    // Must come before run_case(), whose first call builds the board. The name is in lower case to
    // show that the mark is matched without regard to case.
    config_.dos.read_only = {"ro.txt"};
    put("FILE.TXT", patterned(100));
    put("RO.TXT", patterned(50));
    EXPECT_EQ(run_case(GetParam().name).error, GetParam().expected);
    // Read from the host folder, so this also holds for the cases that tried to write, rename or
    // delete FILE.TXT.
    EXPECT_EQ(host_file("FILE.TXT"), patterned(100)) << "a failed call changes no file";
    EXPECT_EQ(host_file("RO.TXT"), patterned(50));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorCodeTest,
    ::testing::Values(ErrorCase{"open_missing", DosError::FileNotFound},
                      ErrorCase{"open_access_3", DosError::InvalidAccessCode},
                      ErrorCase{"open_read_only_for_write", DosError::AccessDenied},
                      ErrorCase{"open_read_only_read_write", DosError::AccessDenied},
                      ErrorCase{"create_read_only", DosError::AccessDenied},
                      ErrorCase{"create_directory_attribute", DosError::AccessDenied},
                      ErrorCase{"delete_missing", DosError::FileNotFound},
                      ErrorCase{"delete_read_only", DosError::AccessDenied},
                      ErrorCase{"rename_missing", DosError::FileNotFound},
                      ErrorCase{"rename_onto_existing", DosError::AccessDenied},
                      ErrorCase{"close_never_opened", DosError::InvalidHandle},
                      ErrorCase{"read_never_opened", DosError::InvalidHandle},
                      ErrorCase{"write_never_opened", DosError::InvalidHandle},
                      ErrorCase{"seek_past_table", DosError::InvalidHandle},
                      ErrorCase{"seek_origin_3", DosError::InvalidFunction},
                      ErrorCase{"write_on_read_handle", DosError::AccessDenied},
                      ErrorCase{"read_on_write_handle", DosError::AccessDenied},
                      ErrorCase{"close_twice", DosError::InvalidHandle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosDisk, ReadOnlyFileOpensForReadingAndKeepsItsContents) {
    config_.dos.read_only = {"TORVANEX.BAK"};
    put("TORVANEX.BAK", patterned(300));
    const sim::DosOutcome o = open("torvanex.bak");
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(read(uint16_t(o.value), 300).value, 300u);
    // A create would cut an existing file to nothing, so it is refused for a read-only one, and
    // the contents checked below stay whole.
    EXPECT_EQ(create("TORVANEX.BAK").error, DosError::AccessDenied);
    EXPECT_EQ(host_file("TORVANEX.BAK"), patterned(300));
}

TEST_F(DosDisk, CreatedReadOnlyFileIsWrittenThroughItsHandleOnly) {
    fill_buffer(patterned(16));
    // The attribute applies to later opens. The handle that the create itself returns can still
    // write, which is how a read-only file gets its contents.
    const uint16_t h = uint16_t(create("NEW.TXT", sim::kDosAttributeReadOnly).value);
    EXPECT_EQ(write(h, 16).value, 16u);
    close(h);
    // By now the file is closed, so the refusal comes from its attribute.
    EXPECT_EQ(open("NEW.TXT", 1).error, DosError::AccessDenied);
    EXPECT_EQ(remove("NEW.TXT").error, DosError::AccessDenied);
    EXPECT_EQ(host_file("NEW.TXT"), patterned(16));
}

// A read-only mark given for a name belongs to the file there as the run
// starts; a file the run creates under that name has its create call's attribute.
TEST_F(DosDisk, CreatedFileTakesItsCreateCallsAttributeWhateverTheNameWasMarked) {
    // Neither file exists when the board is built, so both marks refer to names with nothing
    // behind them.
    config_.dos.read_only = {"WORK.$$$", "MARKED.TXT"};
    fill_buffer(patterned(16));
    const uint16_t work = uint16_t(create("work.$$$").value);
    EXPECT_EQ(write(work, 16).value, 16u);
    close(work);
    // Access 2 needs write permission, so a mark left over from the configuration would make this
    // open fail.
    const sim::DosOutcome again = open("WORK.$$$", 2);
    EXPECT_TRUE(again.ok()) << "created with attribute 0: writable";
    close(uint16_t(again.value));
    EXPECT_TRUE(rename("WORK.$$$", "DONE.TXT").ok());
    // A delete is refused for a read-only file, so its success shows that DONE.TXT is writable.
    EXPECT_TRUE(remove("DONE.TXT").ok()) << "no read-only mark came along with the rename";

    // The opposite case: the create asks for read-only itself, and the later open for writing must
    // be refused.
    const uint16_t marked = uint16_t(create("MARKED.TXT", sim::kDosAttributeReadOnly).value);
    close(marked);
    EXPECT_EQ(open("MARKED.TXT", 1).error, DosError::AccessDenied)
        << "created read-only: read-only";
}

TEST_F(DosDisk, HostNamesThatFoldToOneDosNameAreFoundAsClashes) {
    // Three spellings of one DOS name. They can be three files only on a host file system that
    // tells case apart, which this test needs.
    put("TORVANEX.BAK", patterned(10));
    put("torvanex.bak", patterned(20));
    put("Torvanex.Bak", patterned(30));
    put("ZL_TRVNX.BIO", patterned(10));
    put("zl_trvnx.bio.long", patterned(10));  // no 8.3 name: not on the disk
    // The folder counts in the comparison as well, although DOS could not open it as a file.
    fs::create_directory(disk_ / "sub");
    put("SUB", patterned(10));  // a folder and a file of one name are one entry to DOS
    using Clash = std::pair<std::string, std::string>;
    // Each clash pairs the first spelling with one of the others, so three files give two pairs
    // and not three. The expected order is by character code, where capitals come before small
    // letters.
    EXPECT_EQ(
        sim::DosFiles::clashing_names(disk_.string()),
        (std::vector<Clash>{
            {"SUB", "sub"}, {"TORVANEX.BAK", "Torvanex.Bak"}, {"TORVANEX.BAK", "torvanex.bak"}}));
    // Takes away all but one spelling of each name. The folder "sub" and the file with the long
    // name stay, and neither is a clash by itself.
    fs::remove(disk_ / "SUB");
    fs::remove(disk_ / "Torvanex.Bak");
    fs::remove(disk_ / "torvanex.bak");
    EXPECT_TRUE(sim::DosFiles::clashing_names(disk_.string()).empty());
}

TEST_F(DosDisk, FullDiskWritesWhatFitsAndReportsThatCount) {
    config_.dos.free_bytes = 40000;
    // The buffer is filled once and written three times, so each write starts again from pattern
    // byte 0.
    fill_buffer(patterned(32768));
    const uint16_t h = uint16_t(create("TORVANEX.BAK").value);
    EXPECT_EQ(write(h, 32768).value, 32768u);
    const sim::DosOutcome short_write = write(h, 32768);
    EXPECT_TRUE(short_write.ok()) << "a full disk is no error to DOS";
    // Of the 40000 free bytes the first write took 32768, which leaves 7232 for this one.
    EXPECT_EQ(short_write.value, 40000u - 32768u);
    // With nothing left, the count is 0, just as on the third call of a program that ignores short
    // writes.
    EXPECT_EQ(write(h, 32768).value, 0u);
    EXPECT_EQ(dos().free_bytes(), 0u);
    // The file should hold the whole buffer followed by its first 7232 bytes, because the second
    // write took its data from the start of the buffer again.
    std::vector<uint8_t> expected = patterned(32768);
    const std::vector<uint8_t> first = patterned(40000 - 32768);
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(host_file("TORVANEX.BAK"), expected);

    // Space comes back when a file shrinks or goes.
    close(h);
    // Deleting gives back all 40000 bytes, the short write's part included.
    ASSERT_TRUE(remove("TORVANEX.BAK").ok());
    EXPECT_EQ(dos().free_bytes(), 40000u);
}

TEST_F(DosDisk, OverwritingAFileNeedsNoNewSpace) {
    config_.dos.free_bytes = 10;
    // The file is put on the host before the board exists, and its 1000 bytes are not counted
    // against the 10 that are free.
    put("FILE.TXT", patterned(1000));
    fill_buffer(std::vector<uint8_t>(1000, 0x77));
    const uint16_t h = uint16_t(open("FILE.TXT", 2).value);
    // This write covers offsets 0 to 999, which the file already has, so the 10 free bytes aren't
    // touched.
    EXPECT_EQ(write(h, 1000).value, 1000u);
    // The position is now 1000, the old end, so each byte is growth and only 10 fit.
    EXPECT_EQ(write(h, 1000).value, 10u) << "only the growth takes free space";
}

// The host disk fills up (a file size limit on this process): what the host
// takes is what DOS wrote, as DOS reports a full disk, never the count asked.
TEST_F(DosDisk, HostThatTakesPartOfAWriteMakesItAShortWrite) {
    fill_buffer(patterned(32768));
    const uint16_t h = uint16_t(create("TORVANEX.BAK").value);
    // Taken after the create, while the file is still empty, so the difference at the end is
    // exactly what the writes used.
    const uint64_t free_before = dos().free_bytes();
    {
        // 73728 is 2 * 32768 + 8192: two full writes fit under the limit and the third stops after
        // 8192 bytes. The limit applies to the whole process, so it is kept to this block and ends
        // with it.
        dos_test::HostFileLimit limit(73728);
        EXPECT_EQ(write(h, 32768).value, 32768u);
        EXPECT_EQ(write(h, 32768).value, 32768u);
        const sim::DosOutcome short_write = write(h, 32768);
        EXPECT_TRUE(short_write.ok());
        EXPECT_EQ(short_write.value, 8192u) << "what reached the host file";
        EXPECT_EQ(write(h, 32768).value, 0u);
        // The size DOS reports must follow what the host took. Counting the bytes asked for would
        // give 98304.
        EXPECT_EQ(seek(h, kFromEnd).value, 73728u) << "DOS's size is the host file's";

        // A seek past the end only moves the position. It is the zero-byte write after it that
        // asks for a file of 100000 bytes, more than the limit allows.
        seek(h, kFromStart, 100000);
        EXPECT_EQ(write(h, 0).error, DosError::AccessDenied) << "the host can't grow it";
        // The refused growth must leave the size alone, on the DOS side as well.
        EXPECT_EQ(seek(h, kFromEnd).value, 73728u);
    }
    EXPECT_EQ(host_file("TORVANEX.BAK")->size(), 73728u);
    // Free space falls by the bytes that reached the host, not by the three full counts that were
    // asked for.
    EXPECT_EQ(dos().free_bytes(), free_before - 73728);
}

// Entries DOS cannot take for its file: a host directory of the same name
// (whatever its case), and files of 4 GiB or more. Every naming function
// fails with access denied, and the entry is left as it was; a big file is
// never read (a sparse one would be gigabytes of zeros in memory).
struct HostEntryCase {
    const char* name;
    // The spelling on the host, which may differ in case from the TORVANEX.$$$ that the calls use.
    const char* host_name;
    // Chooses how the entry is made; for a directory `size` isn't used.
    bool directory;
    uint64_t size;  // of the file
};
void PrintTo(const HostEntryCase& c, std::ostream* os) {
    *os << c.name;
}

class HostEntryTest : public DosDisk, public ::testing::WithParamInterface<HostEntryCase> {};

TEST_P(HostEntryTest, IsAccessDeniedToEveryNamingFunctionAndKept) {
    const HostEntryCase& c = GetParam();
    const fs::path entry = disk_ / c.host_name;
    if (c.directory) {
        fs::create_directory(entry);
        // A file inside shows at the end that the directory was neither emptied nor replaced.
        put(std::string(c.host_name) + "/KEEP.TXT", patterned(10));
    } else {
        dos_test::put_sparse(entry, c.size, 0x5A);
    }
    // An ordinary file that serves as the source of the rename onto the entry, and shows that the
    // disk as such still works.
    put("OK.TXT", patterned(10));

    // Create comes first because it is the call that would cut a file to nothing. The later checks
    // then run on an entry it has already tried to touch.
    EXPECT_EQ(create("TORVANEX.$$$").error, DosError::AccessDenied);
    EXPECT_EQ(open("TORVANEX.$$$").error, DosError::AccessDenied);
    EXPECT_EQ(open("torvanex.$$$", 2).error, DosError::AccessDenied);
    EXPECT_EQ(remove("TORVANEX.$$$").error, DosError::AccessDenied);
    EXPECT_EQ(rename("TORVANEX.$$$", "NEW.TXT").error, DosError::AccessDenied);
    // Here the entry is the target, so OK.TXT has to keep its name and its contents.
    EXPECT_EQ(rename("OK.TXT", "TORVANEX.$$$").error, DosError::AccessDenied);
    // The refused create and opens must not have kept a handle.
    EXPECT_EQ(dos().open_handles(), 0u);

    EXPECT_EQ(dos().files(), std::vector<std::string>{"OK.TXT"}) << "not a file DOS holds";
    EXPECT_EQ(host_file("OK.TXT"), patterned(10));
    if (c.directory) {
        EXPECT_TRUE(fs::is_directory(entry));
        EXPECT_EQ(host_file(std::string(c.host_name) + "/KEEP.TXT"), patterned(10));
    } else {
        // Only the size is compared, which avoids reading gigabytes into memory.
        EXPECT_EQ(fs::file_size(entry), c.size) << "not cut by the create";
    }
}

// The two sizes are chosen for 32-bit arithmetic. Cut to 32 bits, 100000000h would look like an
// empty file and 100010000h like one of 64 KB, so a size check made after such a cut would let
// them through.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostEntryTest,
    ::testing::Values(HostEntryCase{"directory", "TORVANEX.$$$", true, 0},
                      HostEntryCase{"directory_lower_case", "torvanex.$$$", true, 0},
                      HostEntryCase{"file_of_4_GiB", "TORVANEX.$$$", false, 0x100000000},
                      HostEntryCase{"file_of_4_GiB_and_64_KB", "Torvanex.$$$", false, 0x100010000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosDisk, FileOfTheLargestDosSizeOpensAndStopsGrowingThere) {
    // FFFFFFFFh is the largest size that 32 bits can hold, one byte below the smallest size
    // refused in the cases above.
    dos_test::put_sparse(disk_ / "BIG.BIN", 0xFFFFFFFF, 0x5A);
    const sim::DosOutcome opened = open("BIG.BIN", 2);
    ASSERT_TRUE(opened.ok());
    const uint16_t h = uint16_t(opened.value);
    EXPECT_EQ(seek(h, kFromEnd).value, 0xFFFFFFFFu) << "measured without reading it";
    // One byte before the end, where the marker is. The read asks for 100 bytes and gets that one.
    seek(h, kFromEnd, -1);
    EXPECT_EQ(read(h, 100).value, 1u);
    EXPECT_EQ(buffer(1), std::vector<uint8_t>{0x5A});
    fill_buffer(patterned(4));
    // Position FFFFFFFDh, with two bytes left before the limit. Of the four bytes offered, two
    // overwrite the end of the file and the other two would need offsets past it.
    seek(h, kFromEnd, -2);
    EXPECT_EQ(write(h, 4).value, 2u) << "no byte past 4 GiB - 1";
    EXPECT_EQ(fs::file_size(disk_ / "BIG.BIN"), 0xFFFFFFFFu);
}

TEST_F(DosDisk, WriteOfZeroBytesSetsTheSizeToThePosition) {
    put("FILE.TXT", patterned(1000));
    const uint16_t h = uint16_t(open("FILE.TXT", 2).value);
    // In DOS a write of no bytes cuts or extends the file to the current position, so this seek
    // chooses the new size.
    seek(h, kFromStart, 300);
    EXPECT_EQ(write(h, 0).value, 0u);
    // patterned(300) equals the first 300 bytes of patterned(1000), so this checks that the cut
    // kept the beginning.
    EXPECT_EQ(host_file("FILE.TXT"), patterned(300));
    // Now past the end, which is at 300. Only the resulting size is checked, not what the added
    // 200 bytes hold.
    seek(h, kFromStart, 500);
    write(h, 0);
    EXPECT_EQ(host_file("FILE.TXT")->size(), 500u) << "past the end it grows";
}

struct SeekCase {
    const char* name;
    uint8_t origin;
    int32_t offset;
    // The position expected in the 1000-byte file after the move, unsigned as DOS returns it in
    // DX:AX.
    uint32_t position;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class SeekTest : public DosDisk, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, MovesFromItsOriginAndReadsThere) {
    put("FILE.TXT", patterned(1000));
    const uint16_t h = uint16_t(open("FILE.TXT").value);
    // Starts from 100, so that the three origins lead to different places: an offset of 50 from
    // here gives 150, not 50.
    seek(h, kFromStart, 100);
    const SeekCase& c = GetParam();
    const sim::DosOutcome o = seek(h, c.origin, c.offset);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.value, c.position);
    // The read asks for 4 bytes but gets only what is left: 4 at position 990, 1 at 999, and none
    // at 1000 or beyond.
    const uint32_t expected = c.position < 1000 ? std::min<uint32_t>(4, 1000 - c.position) : 0;
    EXPECT_EQ(read(h, 4).value, expected);
    // At the end of the file nothing was read, so the buffer has no byte to compare.
    if (expected) {
        EXPECT_EQ(buffer(1)[0], dos_test::pattern(c.position));
    }
}

// In the last row 100 - 101 gives -1, which DOS keeps as position FFFFFFFFh and doesn't refuse.
// The read there finds nothing, as it does at 1005.
INSTANTIATE_TEST_SUITE_P(Origins, SeekTest,
                         ::testing::Values(SeekCase{"start_0", kFromStart, 0, 0},
                                           SeekCase{"start_999", kFromStart, 999, 999},
                                           SeekCase{"current_plus_50", kFromCurrent, 50, 150},
                                           SeekCase{"current_minus_100", kFromCurrent, -100, 0},
                                           SeekCase{"end_0", kFromEnd, 0, 1000},
                                           SeekCase{"end_minus_10", kFromEnd, -10, 990},
                                           SeekCase{"end_plus_5", kFromEnd, 5, 1005},
                                           SeekCase{"before_start_wraps", kFromCurrent, -101,
                                                    0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosDisk, HandleTableHoldsTheStandardDevicesAndTheLimit) {
    // The limit counts the five standard devices too, so a table of 8 leaves room for three files.
    config_.dos.handles = 8;
    put("FILE.TXT", patterned(10));
    std::vector<uint16_t> handles;
    for (int i = 0; i < 3; ++i) {
        const sim::DosOutcome o = open("FILE.TXT");
        ASSERT_TRUE(o.ok());
        handles.push_back(uint16_t(o.value));
    }
    EXPECT_EQ(handles, (std::vector<uint16_t>{5, 6, 7}));
    // Both ways of getting a handle must fail on a full table, the create before it touches the
    // host folder.
    EXPECT_EQ(open("FILE.TXT").error, DosError::TooManyOpenFiles);
    EXPECT_EQ(create("NEW.TXT").error, DosError::TooManyOpenFiles);
    EXPECT_FALSE(host_file("NEW.TXT")) << "a create refused for want of a handle makes nothing";
    EXPECT_EQ(dos().open_handles(), 3u);
    // Frees the middle one of the three, so the next open has to fill the gap.
    close(6);
    EXPECT_EQ(open("FILE.TXT").value, 6u) << "the lowest free handle";
    // Handle 2 is one of the standard devices. Since the table is full again, its entry is the
    // only one the next open can take.
    close(2);
    EXPECT_EQ(open("FILE.TXT").value, 2u) << "a closed device handle is free too";
}

TEST_F(DosDisk, HandlesOfOneFileShareItsContents) {
    put("FILE.TXT", std::vector<uint8_t>(8, 0x11));
    // Two separate opens of one file, one for writing only and one for reading only, so neither
    // could do the other's work.
    const uint16_t writer = uint16_t(open("FILE.TXT", 1).value);
    const uint16_t reader = uint16_t(open("FILE.TXT").value);
    fill_buffer(std::vector<uint8_t>(8, 0x22));
    write(writer, 8);
    // Clears the buffer the two calls share; otherwise the 22h bytes checked below could be those
    // left from the write.
    fill_buffer(std::vector<uint8_t>(8, 0));
    // The writer is at position 8 by now, while the reader still starts at 0 and so gets all 8
    // bytes.
    EXPECT_EQ(read(reader, 8).value, 8u);
    EXPECT_EQ(buffer(8), std::vector<uint8_t>(8, 0x22)) << "each handle has its own position";
}

TEST_F(DosDisk, RenameMovesTheFileAndItsOpenHandle) {
    // The mark makes the file read-only but doesn't prevent the rename, and the last check looks
    // for it under the new name.
    config_.dos.read_only = {"OLD.TXT"};
    put("old.txt", patterned(20));
    const uint16_t h = uint16_t(open("OLD.TXT").value);
    ASSERT_TRUE(rename("OLD.TXT", "new.txt").ok());
    // The host file was "old.txt"; after the rename it has the new name in capitals, although the
    // call gave it in small letters.
    EXPECT_EQ(host_names(), (std::vector<std::string>{"disk", "disk/NEW.TXT"}));
    EXPECT_EQ(read(h, 20).value, 20u) << "the open handle still reads the file";
    EXPECT_EQ(remove("NEW.TXT").error, DosError::AccessDenied) << "the attribute moved along";
}

TEST_F(DosDisk, DeleteRemovesTheHostFileAndOpenHandlesLoseIt) {
    put("FILE.TXT", patterned(20));
    // Opened for reading and writing, so the write after the delete isn't refused because of the
    // access code.
    const uint16_t h = uint16_t(open("FILE.TXT", 2).value);
    ASSERT_TRUE(remove("file.txt").ok());
    EXPECT_FALSE(host_file("FILE.TXT"));
    fill_buffer(patterned(4));
    // The outcome of this write is left open. What matters is that the name doesn't come back on
    // the host.
    write(h, 4);
    EXPECT_FALSE(host_file("FILE.TXT")) << "a write through the old handle brings nothing back";
    EXPECT_EQ(dos().files(), std::vector<std::string>{});
}

TEST_F(DosDisk, StandardDevicesTakeWritesAndGiveNoBytes) {
    fill_buffer(patterned(10));
    // Handle 1 is standard output and handle 0 standard input. Neither was opened by the test, as
    // DOS provides them from the start.
    EXPECT_EQ(write(1, 10).value, 10u);
    EXPECT_EQ(read(0, 10).value, 0u);
    EXPECT_EQ(dos().open_handles(), 0u) << "devices are not files left open";
}

TEST_F(DosDisk, NoDiskFailsEveryNameWithPathNotFound) {
    // SetUp() has already filled in the folder, and the board isn't built until the first call
    // below, so clearing it here is in time.
    config_.dos.disk_dir.clear();
    EXPECT_EQ(open("FILE.TXT").error, DosError::PathNotFound);
    EXPECT_EQ(create("FILE.TXT").error, DosError::PathNotFound);
    EXPECT_EQ(remove("FILE.TXT").error, DosError::PathNotFound);
    EXPECT_EQ(rename("FILE.TXT", "B.TXT").error, DosError::PathNotFound);
    // No open can succeed without a disk, so handle 5 belongs to nobody and the error is about the
    // handle, not the path.
    EXPECT_EQ(read(5, 10).error, DosError::InvalidHandle);
    EXPECT_TRUE(dos().files().empty());
}

TEST_F(DosDisk, HostFilesWithoutAnEightThreeNameAreNotOnTheDisk) {
    put("longer-than-eight.txt", patterned(4));
    put("ok.txt", patterned(4));
    fs::create_directory(disk_ / "SUB");
    // The long name is left out and so is the folder, while the short one is listed in capitals.
    EXPECT_EQ(dos().files(), std::vector<std::string>{"OK.TXT"});
    EXPECT_EQ(open("SUB").error, DosError::AccessDenied) << "a folder is a directory to DOS";
}

TEST_F(DosDisk, EveryCallIsTracedWithItsAxAndResult) {
    put("FILE.TXT", patterned(10));
    // One call that succeeds and one that fails, since only the failure adds a note to the trace.
    open("FILE.TXT");
    open("NONE.TXT");
    std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> services;
    std::vector<std::string> notes;
    for (const sim::TraceEvent& e : board().trace().events()) {
        // A service event has AX at entry as its address and the result as its value: 3D00h is
        // function 3Dh with access 0.
        if (e.kind == sim::TraceKind::Service) services.push_back({e.what, {e.address, e.value}});
        if (e.kind == sim::TraceKind::Note) notes.push_back(e.what);
    }
    using Entry = std::pair<std::string, std::pair<uint32_t, uint32_t>>;
    // The first value is the handle, 5, and the second is the error code, 2 for a file not found.
    // Only the note tells which of them was an error.
    EXPECT_EQ(services, (std::vector<Entry>{{"int21.3D", {0x3D00, 5}}, {"int21.3D", {0x3D00, 2}}}));
    EXPECT_EQ(notes, std::vector<std::string>{"dos: int21.3D error 02h"});
}

TEST(DosRegisters, Int21DecodesTheRegistersAndSetsCarryAxAndDx) {
    const test_support::TempFolder folder("dos-regs");
    const fs::path& disk = folder.path();
    // More than 65536 bytes, so that the position after a seek needs DX as well as AX.
    std::ofstream(disk / "FILE.TXT") << std::string(70000, 'x');
    sim::BoardConfig config;
    config.dos.disk_dir = disk.string();
    sim::Board b(config);
    b.trace().keep_all();
    const char name[] = "file.txt";
    // sizeof counts the terminating zero, which is copied too because DOS reads a name up to that
    // byte. 12340h is 1234h * 16 + 0, the address of DS:DX in the call below.
    for (size_t i = 0; i < sizeof name; ++i)
        b.memory().write8(0x12340 + uint32_t(i), uint8_t(name[i]));

    // Function 3Dh with access 0. DX isn't named, so it has its default, and the name is expected
    // at offset 0 of the segment.
    sim::DosRegisters r{.ax = 0x3D00, .ds = 0x1234};
    ASSERT_EQ(b.dos().int21(r), sim::DosCallEnd::Returned);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 5);
    // AH = 42h is the seek and AL = 2 counts from the end. The offset is one signed 32-bit number
    // split over two registers.
    r = sim::DosRegisters{.ax = 0x4202, .bx = 5, .cx = 0xFFFF, .dx = 0xFFFE};  // CX:DX = -2
    b.dos().int21(r);
    // 69998 is 1116Eh, so DX must be 1 and AX 116Eh. A result in AX alone would lose the upper
    // part.
    EXPECT_EQ(uint32_t(r.dx) << 16 | r.ax, 70000u - 2) << "DX:AX, the new position";
    // The read goes on from the position the seek left, two bytes before the end, so AX comes back
    // as 2 and not as the 100 asked for.
    r = sim::DosRegisters{.ax = 0x3F00, .bx = 5, .cx = 100, .dx = 0x0010, .ds = 0x3000};
    b.dos().int21(r);
    EXPECT_EQ(r.ax, 2);
    EXPECT_EQ(b.memory().read8(0x30010), 'x') << "the buffer at DS:DX";
    // Handle 99 was never opened. On an error the carry flag is set and AX holds the DOS code,
    // here 6 for an invalid handle, in place of a result.
    r = sim::DosRegisters{.ax = 0x3E00, .bx = 99};
    b.dos().int21(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 6);
    fs::remove_all(disk);
}

}  // namespace
