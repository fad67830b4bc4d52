/* A stand-in for the SQLite library with trivial bodies, for testing how the database class
 * reacts to a library that lacks an entry point: each OMIT_<name> definition leaves one out.
 * Nothing here is ever meant to work as a database. */
#include <stdint.h>

/* Marks parameters the bodies ignore, so builds that warn on unused parameters stay quiet; it
   relies on the GCC/Clang attribute syntax. */
#define UNUSED __attribute__((unused))

/* Left incomplete: callers only ever hold pointers to them, so no layout is needed. */
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

#ifndef OMIT_OPEN
/* Opening always fails with a nonzero code and hands back a null handle, so a caller takes its
   open-failure path; the out-pointer must be valid. */
int sqlite3_open(const char* f UNUSED, sqlite3** db) { *db = 0; return 14; }
#endif
#ifndef OMIT_EXEC
/* Every statement run fails with a nonzero code, never calls the callback and leaves the
   error-message pointer unset. */
int sqlite3_exec(sqlite3* db UNUSED, const char* s UNUSED, int (*cb)(void*, int, char**, char**) UNUSED,
                 void* a UNUSED, char** e UNUSED) { return 1; }
#endif
#ifndef OMIT_FREE
void sqlite3_free(void* p UNUSED) {}
#endif
#ifndef OMIT_CLOSE
/* Closing reports success, so cleanup after the failed open adds no second error. */
int sqlite3_close(sqlite3* db UNUSED) { return 0; }
#endif
#ifndef OMIT_LAST_INSERT_ROWID
int64_t sqlite3_last_insert_rowid(sqlite3* db UNUSED) { return 0; }
#endif
#ifndef OMIT_CHANGES
int sqlite3_changes(sqlite3* db UNUSED) { return 0; }
#endif
#ifndef OMIT_ERRCODE
/* Both error-code queries give the same nonzero value that exec returns, and errmsg a fixed text. */
int sqlite3_errcode(sqlite3* db UNUSED) { return 1; }
#endif
#ifndef OMIT_ERRMSG
const char* sqlite3_errmsg(sqlite3* db UNUSED) { return "stub"; }
#endif
#ifndef OMIT_EXTENDED_ERRCODE
int sqlite3_extended_errcode(sqlite3* db UNUSED) { return 1; }
#endif
#ifndef OMIT_EXTENDED_RESULT_CODES
int sqlite3_extended_result_codes(sqlite3* db UNUSED, int on UNUSED) { return 0; }
#endif
#ifndef OMIT_STEP
/* A fixed code that is neither SQLite's row nor its done result, so a loop over rows ends at its
   first step. */
int sqlite3_step(sqlite3_stmt* s UNUSED) { return 21; }
#endif
#ifndef OMIT_FINALIZE
int sqlite3_finalize(sqlite3_stmt* s UNUSED) { return 0; }
#endif
#ifndef OMIT_PREPARE
/* Preparing fails and sets a null statement, so a caller must not step or read columns from it. */
int sqlite3_prepare(sqlite3* db UNUSED, const char* sql UNUSED, int n UNUSED, sqlite3_stmt** s,
                    const char** tail UNUSED) { *s = 0; return 1; }
#endif
#ifndef OMIT_COLUMN_BLOB
/* Every column reader returns zero or null, as if the value were empty. */
const void* sqlite3_column_blob(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_COLUMN_BYTES
int sqlite3_column_bytes(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_COLUMN_DOUBLE
double sqlite3_column_double(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_COLUMN_INT
int sqlite3_column_int(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_COLUMN_TEXT
const unsigned char* sqlite3_column_text(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_PARAMETER_COUNT
/* Binding always reports success, so only open, exec, prepare and step fail. */
int sqlite3_bind_parameter_count(sqlite3_stmt* s UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_BLOB
int sqlite3_bind_blob(sqlite3_stmt* s UNUSED, int i UNUSED, const void* v UNUSED, int n UNUSED,
                      void (*d)(void*) UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_DOUBLE
int sqlite3_bind_double(sqlite3_stmt* s UNUSED, int i UNUSED, double v UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_INT
int sqlite3_bind_int(sqlite3_stmt* s UNUSED, int i UNUSED, int v UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_NULL
int sqlite3_bind_null(sqlite3_stmt* s UNUSED, int i UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_TEXT
int sqlite3_bind_text(sqlite3_stmt* s UNUSED, int i UNUSED, const char* v UNUSED, int n UNUSED,
                      void (*d)(void*) UNUSED) { return 0; }
#endif
#ifndef OMIT_LIBVERSION
const char* sqlite3_libversion(void) { return "0.0.0-stub"; }
#endif
#ifndef OMIT_THREADSAFE
/* Reports 0, the value SQLite gives for a library built without thread safety. */
int sqlite3_threadsafe(void) { return 0; }
#endif
#ifndef OMIT_BUSY_HANDLER
int sqlite3_busy_handler(sqlite3* db UNUSED, int (*h)(void*, int) UNUSED, void* a UNUSED) { return 0; }
#endif
#ifndef OMIT_SLEEP
/* Returns at once without sleeping. */
int sqlite3_sleep(int ms UNUSED) { return 0; }
#endif
#ifndef OMIT_BIND_INT64
int sqlite3_bind_int64(sqlite3_stmt* s UNUSED, int i UNUSED, int64_t v UNUSED) { return 0; }
#endif
