// The plug-in object on the development host: an in-memory media database
// on a manual clock, libraries and files made through the host's own store,
// and the plug-in object made directly (white-box) so that tests reach its
// member operations.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CWherewit.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"
#include "devhost/testing/DevHostFixture.h"
#include "testkit/TestClock.h"

namespace plugintest {

using devhost::mediadb::Clause;
using devhost::mediadb::FileRecord;
using devhost::mediadb::FileState;
using devhost::mediadb::Library;
using devhost::mediadb::MediaStore;
using devhost::mediadb::RowData;
using devhost::mediadb::Value;
using testkit::TestClock;

// One "place_cache" row as the test reads it back.
struct CacheRow {
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
  std::optional<std::string> placeData;
  std::optional<int64_t> expiration;
};

class PluginTest : public devhost::testing::DevHostFixture {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override { config.mediaPath = ":memory:"; }

  void TearDown() override {
    plugin_.Reset();
    otherStore_.reset();
    DevHostFixture::TearDown();
  }

  // The fixture host's store, or the store of another host while a test
  // works on one of its own.
  std::shared_ptr<MediaStore> Store() {
    return otherStore_ ? otherStore_ : devhost::mediadb::MediaStoreOf(Host());
  }
  void UseStoreOf(devhost::HostContext* host) {
    otherStore_ = host ? devhost::mediadb::MediaStoreOf(*host) : nullptr;
  }

  Library* MakeLibrary(int64_t id) {
    auto store = Store();
    EXPECT_TRUE(store) << "no media store";
    if (!store) return nullptr;
    EXPECT_TRUE(QX_SUCCEEDED(store->CreateLibrary(id)));
    return store->Find(id);
  }

  void AddFile(int64_t library, int64_t assetId, double lat, double lon, int64_t createDate = 0,
               const char* status = nullptr) {
    FileRecord file;
    file.assetId = assetId;
    file.path = "/photos/" + std::to_string(assetId) + ".jpg";
    file.lat = lat;
    file.lon = lon;
    file.createDate = createDate ? createDate : assetId;
    ASSERT_EQ(Store()->AddFile(library, file), QX_S_OK);
    if (status) SetFileColumn(library, assetId, "wherewit_status", status);
  }

  void SetFileColumn(int64_t library, int64_t assetId, const char* column, const char* text) {
    Library* lib = Store()->Find(library);
    ASSERT_TRUE(lib);
    Clause where;
    where.column = "asset_id";
    where.code = QXDB_EQUALS;
    where.hasValue = true;
    where.value = Value::Int(assetId);
    ASSERT_EQ(lib->Update("files", {{column, text ? Value::Text(text) : Value::Null()}}, {where}),
              QX_S_OK);
    Store()->CommitAll();
  }

  // Runs sql straight on the library's SQLite database: a schema or a row
  // the host's own store would not make.
  void Sql(int64_t library, const std::string& sql) {
    Library* lib = Store()->Find(library);
    ASSERT_TRUE(lib);
    char* error = nullptr;
    const int rc = sqlite3_exec(lib->handle(), sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << message << " in " << sql;
  }

  std::optional<std::string> Status(int64_t library, int64_t assetId) {
    std::optional<FileState> state = Store()->ReadFile(library, assetId);
    EXPECT_TRUE(state) << "no file " << assetId << " in library " << library;
    return state ? state->status : std::nullopt;
  }

  void AddCacheRow(int64_t library, double lat, double lon, const char* place,
                   const char* placeData, int64_t expiration) {
    Library* lib = Store()->Find(library);
    ASSERT_TRUE(lib);
    std::vector<devhost::mediadb::ColumnValue> values = {
        {"lat", Value::Real(lat)},
        {"long", Value::Real(lon)},
        {"place", place ? Value::Text(place) : Value::Null()},
        {"place_data", placeData ? Value::Text(placeData) : Value::Null()},
        {"expiration", Value::Int(expiration)}};
    ASSERT_EQ(lib->Insert("place_cache", values, QXDB_INSERT_REPLACE), QX_S_OK);
    Store()->CommitAll();
  }

  // A request for a file of the library as the scan hands it on: at
  // requestAt_, truncated to a cache cell at the same point.
  PlaceRequest Request(int64_t library, int64_t asset, const char* place = "",
                       const char* placeData = "") const {
    PlaceRequest r;
    r.libraryId = library;
    r.assetId = asset;
    r.latitude = r.cacheLatitude = requestAt_.lat;
    r.longitude = r.cacheLongitude = requestAt_.lon;
    r.place = place;
    r.placeData = placeData;
    return r;
  }

  std::vector<CacheRow> CacheRows(int64_t library) {
    std::vector<CacheRow> out;
    Library* lib = Store()->Find(library);
    if (!lib) return out;
    std::vector<RowData> rows;
    EXPECT_EQ(lib->Select("place_cache", {}, {}, -1, &rows), QX_S_OK);
    for (const RowData& row : rows) {
      CacheRow c;
      auto cell = [&](const char* name) -> const Value* {
        int i = row.Find(name);
        return i < 0 ? nullptr : &row.cells[i];
      };
      if (const Value* v = cell("lat")) c.lat = v->d;
      if (const Value* v = cell("long")) c.lon = v->d;
      if (const Value* v = cell("place"); v && v->kind == Value::Kind::Text) c.place = v->s;
      if (const Value* v = cell("place_data"); v && v->kind == Value::Kind::Text)
        c.placeData = v->s;
      if (const Value* v = cell("expiration"); v && v->kind == Value::Kind::Int)
        c.expiration = v->i;
      out.push_back(c);
    }
    return out;
  }

  // A plug-in object with the test's one reference, not attached.
  CWherewit* NewPlugin() {
    plugin_ = CWherewit::Create();
    EXPECT_TRUE(plugin_);
    return plugin_.Get();
  }
  HRESULT AttachNew() {
    NewPlugin();
    return plugin_->AttachContext(Context());
  }
  // Delivers what is due now (queued notifications, 0 ms callbacks).
  void Settle() { Loop().AdvanceBy(0); }

  ComPtr<CWherewit> plugin_;
  std::shared_ptr<MediaStore> otherStore_;
  struct Point {
    double lat, lon;
  };
  Point requestAt_ = {48.8566, 2.3522};  // where Request puts its file
};

}  // namespace plugintest
