// A media store (in memory or in a temporary directory) with one library,
// and the factory objects the plug-in uses to query it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devhost/ObjectFactory.h"
#include "devhost/Values.h"
#include "devhost/mediadb/MediaObjects.h"
#include "devhost/mediadb/MediaStore.h"
#include "testkit/TempDir.h"

namespace mediadb_test {

using devhost::mediadb::CloudUser;
using devhost::mediadb::FileRecord;
using devhost::mediadb::MediaStore;

// Runs each test of a derived suite against a store in memory, one on disk, or both, as the
// suite's parameters say. SetUp opens the store, creates library 7, registers the database classes
// with a local factory and puts a database object on top, without a host context. Tests then work
// through the helpers for tables, filters, sort orders and values, or go past the interfaces with
// a second SQLite connection. Log lines are collected in logs_ for Logged to search.
enum class Storage { kMemory, kDisk };

inline const char* StorageName(const testing::TestParamInfo<Storage>& info) {
  return info.param == Storage::kMemory ? "InMemory" : "OnDisk";
}

class MediaDbTest : public testing::TestWithParam<Storage> {
 protected:
  static constexpr int64_t kLib = 7;

  void SetUp() override {
    if (GetParam() == Storage::kDisk) {
      temp_ = std::make_unique<testkit::TempDir>("mediadb-test");
      dir_ = temp_->Path();
    }
    OpenStore();
    ASSERT_EQ(store_->CreateLibrary(kLib), QX_S_OK);
    devhost::mediadb::RegisterMediaDatabaseClasses(factory_);
    db_ = ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(store_));
    ASSERT_EQ(db_->Initialize(nullptr), QX_S_OK);
  }

  // Takes things down in the reverse order of their use. The database lets go of the store first,
  // the sink stays until the store is gone so that late messages still have somewhere to go, and
  // the directory is removed last, after its files are closed.
  void TearDown() override {
    if (db_) db_->Close();
    db_.Reset();
    store_.reset();
    devhost::mediadb::SetLogSink(nullptr);
    temp_.reset();
  }

  void OpenStore() {
    logs_.clear();
    // Set before Load so that messages from loading are caught too. The sink holds this, so it
    // must be cleared before the fixture is destroyed.
    devhost::mediadb::SetLogSink([this](const std::string& l) { logs_.push_back(l); });
    store_ = std::make_shared<MediaStore>(dir_);
    ASSERT_EQ(store_->Load(), QX_S_OK);
  }

  ComPtr<IQXDBTable> Table(const char* name) {
    ComPtr<IQXMediaLibrary> lib;
    EXPECT_EQ(db_->OpenLibrary(kLib, lib.Put()), QX_S_OK);
    ComPtr<IQXDBTable> table;
    // If the library could not be opened, the test is already marked as failed and the caller gets
    // an empty pointer.
    if (lib) {
      EXPECT_EQ(lib->GetTable(name, table.Put()), QX_S_OK) << name;
    }
    return table;
  }

  // A new object of the class, asked for interface I, as the plug-in makes it.
  template <typename I>
  ComPtr<I> Make(const QXGUID& clsid) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(factory_.Create(clsid, object), QX_S_OK);
    ComPtr<I> wanted;
    EXPECT_EQ(object.Query(wanted), QX_S_OK);
    return wanted;
  }
  ComPtr<IQXDBFilter> Filter() { return Make<IQXDBFilter>(CLSID_QXDBCondition); }
  ComPtr<IQXDBSortOrder> Sort() { return Make<IQXDBSortOrder>(CLSID_QXDBSort); }
  ComPtr<IQXDBValues> Values() { return Make<IQXDBValues>(CLSID_QXValueMap); }

  // The asset ids of the rows a selection delivers, in order.
  std::vector<int64_t> AssetIds(IQXDBTable* table, IQXDBFilter* filter, IQXDBSortOrder* sort,
                                HRESULT* hr = nullptr) {
    std::vector<int64_t> ids;
    ComPtr<IQXDBResultSet> rs;
    HRESULT r = table->Select(rs.Put(), filter, sort);
    if (hr) *hr = r;
    if (!rs) return ids;
    while (rs->HasMore()) {
      ComPtr<IQXDBRow> row;
      EXPECT_EQ(rs->NextRow(row.Put()), QX_S_OK);
      // A row that cannot be read leaves -1 in the list, so it shows up in the comparison instead
      // of being skipped.
      int64_t id = -1;
      if (row) row->GetInt64("asset_id", &id);
      ids.push_back(id);
    }
    return ids;
  }

  // A second, independent connection to the library file (another process).
  sqlite3* Outside() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(store_->LibraryPath(kLib).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    return db;
  }

  bool Logged(const std::string& part) const {
    for (const auto& l : logs_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Stays null for a store in memory, and resetting it is then harmless.
  std::unique_ptr<testkit::TempDir> temp_;  // on disk only
  std::string dir_;                         // empty: in memory
  std::vector<std::string> logs_;
  std::shared_ptr<MediaStore> store_;
  devhost::ObjectFactory factory_;
  ComPtr<IQXMediaDatabase> db_;
};

}  // namespace mediadb_test
