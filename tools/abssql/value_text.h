// Field values of the current record as the shell writes them: as cells for
// the output modes, and as SQL literals for the dump.
#pragma once

#include <string>

#include "engine/termaveg_db.h"
#include "tools/abssql/output_format.h"

enum class TBlobDisplay { Size, Hex };

// Whether the field's values are binary (BLOB, GRAPHIC, BYTES, VARBYTES)
// rather than text (MEMO, FORMATTEDMEMO, WIDEMEMO and the strings).
bool IsBinaryField(const TABSField& field);

// The value of the field as a cell: text in UTF-8; binary values as their
// size ("<N bytes>") or in hexadecimal; text BLOBs (memos) by the same rule
// as binary ones with Size, as their text with Hex only when asked for
// `textBlobsWhole`.
TCell CellOf(const TABSField& field, TBlobDisplay blobs, bool textBlobsWhole = false);

// The value written so that the engine reads it back equal: quoted text
// (quotes doubled), numbers with every digit they hold, TRUE/FALSE, dates
// and times in the engine's fixed forms; BLOB values through MIMETOBIN of
// their Base64 text; NULL.  UTF-8, like the dump it goes into.
std::string SqlLiteral(const TABSField& field);
// The same for a value of a field of that type (a default, a bound).
std::string SqlLiteral(const TABSVariant& value, TABSDataType type);

// A name as the SQL lexer reads it: in [brackets] when it is not a plain
// word, or when it is a keyword.
std::string SqlName(const std::string& name);
