// The bytes of an article as its stream holds them, for the RTF reader.
#pragma once

#include <QByteArray>

class TABSStream;

// What is left of `stream` from its position, at most the reader's limit
// (TRtfReadLimits::maxBytes).  Only the bytes the stream holds are asked
// for, in chunks: a compressed BLOB stream fails a read at its end instead
// of answering 0, and a size that overstates what is there costs no more
// memory than what really comes.
QByteArray ReadArticleBytes(TABSStream& stream);
