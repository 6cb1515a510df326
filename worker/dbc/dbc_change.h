#pragma once
// The rewrite of the client's database configuration file (the framed, enciphered
// "AppModules\RODUD\AppComs\DB\GRSDSDB.dbc"): every database path re-pointed to the same tail
// under a new base folder.

#include <string>

namespace nelto {

// Re-points the database paths of dbcPath to newBaseFolder (UTF-8 paths; the base folder with or
// without its trailing backslash). No result: a failure leaves the file as it was and is logged.
void ChangeDBCFile(const std::string& dbcPath, const std::string& newBaseFolder);

}  // namespace nelto
