// A table file whose reads, writes or syncs fail part way through an append or a record
// rewrite (EIO, ENOSPC): each failure is an error naming the file and the OS's reason, and the
// table left behind, as reads see it now and as the last sync made it durable, holds the old
// records or the new ones, as the engine's own check confirms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DbfFile.h"
#include "MemoryFile.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "WriteGroup.h"

namespace kvd::testing {
namespace {

using tables::DbfFile;
using tables::Table;
using tables::TableError;

constexpr const char* kFields = "FILENAME C(25), AMOUNT N(8,2)";

struct Fault {
    FileOp op;
    int n;
    int error;
    size_t landed;  // bytes of the failing write that reach the file
    const char* name;
};

std::string faultName(const ::testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

// What a table made of these bytes reads as: every FILENAME, and what its check names.
struct Seen {
    std::vector<std::string> names;
    std::vector<std::string> problems;
};

Seen readBack(const std::string& bytes) {
    TempDir dir;
    writeWholeFile(dir.path() / "FILELOG.DBF", bytes);
    Table table("AdsFileLog");
    table.setDatabaseName(dir.path().string());
    table.setTableName("FILELOG.DBF");
    table.open();
    Seen seen;
    for (table.first(); !table.eof(); table.next())
        seen.names.push_back(table.fieldText("FILENAME"));
    seen.problems = table.check();
    return seen;
}

class FailingTableFile : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        makeTable(m_dir.path() / "FILELOG.DBF", kFields);
        Table table("AdsFileLog");
        table.setDatabaseName(m_dir.path().string());
        table.setTableName("FILELOG.DBF");
        table.open();
        for (const auto& name : m_old) {
            table.append();
            table.setFieldText("FILENAME", name);
            table.post();
        }
        table.close();
        m_disk = std::make_unique<MemoryDisk>("/data/FILELOG.DBF",
                                              readWholeFile(m_dir.path() / "FILELOG.DBF"));
        m_dbf = DbfFile::open(m_disk->open(), false, false);
    }
    std::string recordNamed(const std::string& name) const {
        std::string record = m_dbf->blankRecord();
        record.replace(1, name.size(), name);
        return record;
    }
    // Runs the write with the fault set, expecting the error it reports.
    void failDuring(const std::function<void()>& write) {
        const Fault& f = GetParam();
        m_disk->failAt(f.op, f.n, f.error, f.landed);
        try {
            write();
            FAIL() << "the write succeeded";
        } catch (const TableError& e) {
            EXPECT_NE(std::string(e.what()).find(m_disk->path()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::strerror(f.error)), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(m_disk->failed());
        m_dbf.reset();
    }

    TempDir m_dir;
    const std::vector<std::string> m_old{"GS1.xml", "GS2.xml", "GS3.xml"};
    std::unique_ptr<MemoryDisk> m_disk;
    std::unique_ptr<DbfFile> m_dbf;
};

class FailedAppend : public FailingTableFile {};

// The record goes down before the count, so an append that stops part way leaves at most whole
// or partial bytes past the count: the table reads as before, and the check names an uncounted
// whole record (which the next group of writes takes in).
TEST_P(FailedAppend, LeavesTheOldRecordsOrTheNewOnes) {
    const auto record = recordNamed("NEW.xml");
    failDuring([&] {
        tables::WriteGroup group(*m_dbf, nullptr, nullptr);
        group.append(record);
        group.commit();
    });
    auto appended = m_old;
    appended.push_back("NEW.xml");
    for (const std::string* image : {&m_disk->current(), &m_disk->synced()}) {
        const Seen seen = readBack(*image);
        if (seen.names == appended) {
            EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
            continue;
        }
        EXPECT_EQ(seen.names, m_old);
        for (const auto& problem : seen.problems)
            EXPECT_EQ(problem, "FILELOG.DBF: the header counts 3 records, the file holds 4");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedAppend,
    ::testing::Values(Fault{FileOp::Read, 1, EIO, 0, "HeaderReadFails"},
                      Fault{FileOp::Write, 1, ENOSPC, 0, "RecordWriteFindsNoSpace"},
                      Fault{FileOp::Write, 1, ENOSPC, 20, "RecordWriteStopsPartWay"},
                      Fault{FileOp::Write, 2, EIO, 0, "CountWriteFails"},
                      Fault{FileOp::Write, 2, EIO, 3, "CountWriteLandsOnlyTheDate"},
                      Fault{FileOp::Sync, 1, EIO, 0, "RecordSyncFails"},
                      Fault{FileOp::Sync, 2, EIO, 0, "CountSyncFails"}),
    faultName);

class FailedRewrite : public FailingTableFile {};

TEST_P(FailedRewrite, LeavesTheOldRecordOrTheNewOne) {
    const auto record = recordNamed("CHANGED.xml");
    failDuring([&] { m_dbf->writeRecord(2, record); });
    auto changed = m_old;
    changed[1] = "CHANGED.xml";
    for (const std::string* image : {&m_disk->current(), &m_disk->synced()}) {
        const Seen seen = readBack(*image);
        EXPECT_TRUE(seen.names == m_old || seen.names == changed) << seen.names[1];
        EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
    }
}

// A rewrite in place is as whole as the device's write of one record: a failing write is
// modelled as landing nothing.
INSTANTIATE_TEST_SUITE_P(Faults, FailedRewrite,
                         ::testing::Values(Fault{FileOp::Write, 1, EIO, 0, "RecordWriteFails"},
                                           Fault{FileOp::Write, 2, ENOSPC, 0, "DateWriteFails"},
                                           Fault{FileOp::Sync, 1, EIO, 0, "SyncFails"}),
                         faultName);

}  // namespace
}  // namespace kvd::testing
