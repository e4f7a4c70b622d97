// .import and .export: rows between a table and a CSV or TSV file.
//
// .import [--csv|--tsv] FILE TABLE reads every record of FILE into TABLE in
// one transaction (a bad record leaves the table as it was).  A missing
// TABLE is made from the file's first record, which names its columns: text
// columns as long as the file's longest value, memos beyond that.  A file of
// more than a megabyte shows a progress line on a terminal.
//
// .export [--csv|--tsv] FILE runs the last query again and writes its rows
// to FILE, with the column names first when .headers is on; memo values go
// as their text, binary values in hexadecimal.  Without --csv or --tsv the
// name's extension decides (.tsv and .tab: TSV; else CSV).
#pragma once

#include <string>
#include <vector>

class TShell;

bool RunImport(TShell& shell, const std::vector<std::string>& args);
bool RunExport(TShell& shell, const std::vector<std::string>& args);
