// The lazy write transaction and group commit.
#include "devhost/mediadb/Library.h"

namespace devhost {
namespace mediadb {

HRESULT Library::BeginWrite() {
  if (inTxn_) {
    wroteThisCallback_ = true;
    return QX_S_OK;
  }
  if (!conn_.handle()) return QX_E_FAIL;
  if (conn_.readOnly()) {
    Log("refused a write: the library is read-only");
    return kAccessDenied;
  }
  std::string error;
  int rc = conn_.Exec("BEGIN IMMEDIATE;", &error);
  if (rc != SQLITE_OK) return Fail(rc, "cannot begin a write: " + error);
  inTxn_ = true;
  wroteThisCallback_ = true;
  pendingCallbacks_ = 0;
  // Holding the write lock, no one else changes the schema until the
  // commit. A change made before (another program added place_source)
  // drops the statements built without it, so that the guard of hand-set
  // places holds from this write on, whenever the poll notices the commit.
  if (sqlite3_stmt* v = conn_.Prepare("PRAGMA schema_version", &error)) {
    StmtUse use(v);
    if (sqlite3_step(v) == SQLITE_ROW) {
      const int64_t version = sqlite3_column_int64(v, 0);
      if (version != schemaVersion_) ForgetSchema();
      schemaVersion_ = version;
    }
  }
  return QX_S_OK;
}

HRESULT Library::Commit() {
  if (!inTxn_) return QX_S_OK;
  std::string error;
  int rc = conn_.Exec("COMMIT;", &error);
  if (rc != SQLITE_OK) {
    HRESULT hr = Fail(rc, "cannot commit, writes of this callback rolled back: " + error);
    Rollback();
    return hr;
  }
  inTxn_ = false;
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  return QX_S_OK;
}

void Library::Rollback() {
  if (!inTxn_) return;
  if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle())) conn_.Exec("ROLLBACK;", nullptr);
  inTxn_ = false;
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  MarkCountsStale();
}

void Library::EndCallback(uint64_t nowMs, uint64_t windowMs, uint32_t maxCallbacks) {
  if (!inTxn_) {
    wroteThisCallback_ = false;
    return;
  }
  if (wroteThisCallback_) {
    if (pendingCallbacks_ == 0) pendingSinceMs_ = nowMs;
    ++pendingCallbacks_;
    wroteThisCallback_ = false;
  }
  if (windowMs == 0 || nowMs - pendingSinceMs_ >= windowMs ||
      (maxCallbacks && pendingCallbacks_ >= maxCallbacks))
    Commit();
}

void Library::CommitDue(uint64_t nowMs, uint64_t windowMs) {
  if (!inTxn_) return;
  if (windowMs == 0) {
    Commit();
    return;
  }
  // Writes of a callback that has not ended yet wait for it.
  if (pendingCallbacks_ > 0 && !wroteThisCallback_ && nowMs - pendingSinceMs_ >= windowMs) Commit();
}

}  // namespace mediadb
}  // namespace devhost
