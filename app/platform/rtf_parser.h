// The RTF parser behind ReadRtf: reads one document, from its opening brace
// to the brace that closes it, into a document under rewrite.  It reads the
// tokens and keeps the groups' state, the characters and paragraphs; what
// the document declares goes to the document tables (fonts, colours), the
// row definitions and the list reader, and what it holds to the document
// builder.
#pragma once

#include <cstddef>
#include <cstdint>

class QTextCursor;
struct TRtfReadLimits;

namespace rtf_detail {

// Answers true when the input was damaged (truncated, unbalanced, beyond a
// limit, or a parameter out of any sensible range).
bool ParseRtf(const uint8_t* data, size_t size, QTextCursor& cursor, const TRtfReadLimits& limits);

}  // namespace rtf_detail
