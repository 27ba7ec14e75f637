// The callback's read transaction, the lazy write transaction and group
// commit.
#include "devhost/mediadb/Library.h"

namespace devhost {
namespace mediadb {

void Library::BeginReads() {
  if (inTxn_ || reads_ || path_.empty() || !conn_.handle() || conn_.readOnly()) return;
  // A deferred BEGIN takes no lock: the first read takes the read lock as a
  // read outside a transaction would. Should it fail, the reads go on
  // without one.
  if (conn_.Run("BEGIN", nullptr) == SQLITE_OK) reads_ = true;
}

void Library::EndReads() {
  if (!reads_) return;
  reads_ = false;
  // Nothing was written in it: ending it only lets go of the read lock.
  if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle()) &&
      conn_.Run("COMMIT", nullptr) != SQLITE_OK)
    conn_.Run("ROLLBACK", nullptr);
}

void Library::CheckSchemaVersion() {
  std::string error;
  if (sqlite3_stmt* v = conn_.Prepare("PRAGMA schema_version", &error)) {
    StmtUse use(v);
    if (sqlite3_step(v) == SQLITE_ROW) {
      const int64_t version = sqlite3_column_int64(v, 0);
      if (version != schemaVersion_) ForgetSchema();
      schemaVersion_ = version;
    }
  }
}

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
  if (reads_) {
    // The first write statement takes the write lock from the read
    // transaction. It can only do so when no other connection has
    // committed since that began, so the schema read below is the one the
    // writes meet; otherwise StepWrite begins again with the lock.
    reads_ = false;
    upgrade_ = true;
  } else {
    std::string error;
    int rc = conn_.Run("BEGIN IMMEDIATE", &error);
    if (rc != SQLITE_OK) return Fail(rc, "cannot begin a write: " + error);
  }
  inTxn_ = true;
  wroteThisCallback_ = true;
  pendingCallbacks_ = 0;
  // Holding the write lock, no one else changes the schema until the
  // commit. A change made before (another program added place_source)
  // drops the statements built without it, so that the guard of hand-set
  // places holds from this write on, whenever the poll notices the commit.
  CheckSchemaVersion();
  return QX_S_OK;
}

HRESULT Library::BeginWriteAgain() {
  // Another connection holds the write lock, or has committed since the
  // read transaction began (its snapshot is stale): the statement failed
  // before it changed anything.
  upgrade_ = false;
  inTxn_ = false;
  wroteThisCallback_ = false;
  reads_ = true;  // what is open is still the read transaction
  EndReads();
  return BeginWrite();
}

HRESULT Library::Commit() {
  EndReads();
  if (!inTxn_) return QX_S_OK;
  std::string error;
  int rc = conn_.Run("COMMIT", &error);
  if (rc != SQLITE_OK) {
    HRESULT hr = Fail(rc, "cannot commit, writes of this callback rolled back: " + error);
    Rollback();
    return hr;
  }
  inTxn_ = false;
  upgrade_ = false;
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  return QX_S_OK;
}

void Library::Rollback() {
  const bool wrote = inTxn_;
  reads_ = false;
  upgrade_ = false;
  if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle())) conn_.Exec("ROLLBACK;", nullptr);
  if (!wrote) return;
  inTxn_ = false;
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  MarkCountsStale();
}

void Library::EndCallback(uint64_t nowMs, uint64_t windowMs, uint32_t maxCallbacks) {
  EndReads();
  if (!inTxn_) {
    wroteThisCallback_ = false;
    return;
  }
  if (upgrade_) {
    // A write began in the read transaction but no statement wrote: no
    // lock is held, so it is not kept open for the following callbacks
    // (their reads would see this one's snapshot).
    Commit();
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
