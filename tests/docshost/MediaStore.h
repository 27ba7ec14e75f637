// The host's media database, in memory: libraries of files (seen as the
// tables "files" and "file_info", one set of rows) and a place cache, with
// the conditions and sort orders the plug-in builds its selects from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Values.h"

namespace docshost {

struct LibraryRows {
  std::vector<Row> files;
  std::vector<Row> placeCache;
};

// What the database objects of one host share.
struct Store {
  std::map<int64_t, LibraryRows> libraries;
  int databasesMade = 0;
  int closes = 0;
  int initializes = 0;
};

class Condition : public Object<Condition, IQXDBFilter> {
 public:
  Condition() : Object("Condition") {}
  void* Face(const QXGUID& iid);

  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL WhereDouble(const char* column, int32_t code, double value) override;
  HRESULT QXCALL WhereInt64(const char* column, int32_t code, int64_t value) override;
  HRESULT QXCALL WhereTest(const char* column, int32_t code) override;
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved14() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved15() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinText(uint32_t conjunction, const char* column, int32_t code,
                          const char* text) override;
  HRESULT QXCALL Reserved19() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                            double value) override;
  HRESULT QXCALL Reserved21() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinTest(uint32_t conjunction, const char* column, int32_t code) override;

  // Whether the row matches; false with *valid false for a clause this host
  // does not know.
  bool Matches(const Row& row, bool* valid) const;
  static const Condition* Of(IQXDBCondition* condition);

 private:
  struct Clause {
    uint32_t conjunction;
    std::string column;
    int32_t code;
    Value value;
  };
  HRESULT Add(bool first, uint32_t conjunction, const char* column, int32_t code, Value value);
  uint32_t magic_ = 0x434f4e44u;
  std::vector<Clause> clauses_;
};

class SortOrder : public Object<SortOrder, IQXDBSortOrder> {
 public:
  SortOrder() : Object("SortOrder") {}
  void* Face(const QXGUID& iid);
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL AddSortColumn(const char* column, int32_t direction) override;

  void Sort(std::vector<Row>* rows) const;
  static const SortOrder* Of(IQXDBSortOrder* sort);

 private:
  uint32_t magic_ = 0x534f5254u;
  std::vector<std::pair<std::string, int32_t>> columns_;
};

class Database : public Object<Database, IQXMediaDatabase> {
 public:
  explicit Database(std::shared_ptr<Store> store);
  void* Face(const QXGUID& iid);

  HRESULT QXCALL Initialize(IUnknown* context) override;
  HRESULT QXCALL Close() override;
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override;
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override;

 private:
  std::shared_ptr<Store> store_;
  bool closed_ = false;
};

}  // namespace docshost
