// The structure of an RTF article at the level of its tokens, to say where
// in the file a fault lies.
//
// The article view's reader tells only whether a document was read whole;
// the builder must name the line.  The scan walks the bytes as a reader
// does (groups, control words with their parameters and \bin data, \'hh,
// other escapes, text) and records where every token starts and how deep
// the groups are there.  A prefix of the document cut at a token start and
// closed with as many "}" as groups are open is itself a document, whose
// text is a prefix of the whole text: reading such prefixes finds the token
// where something first appears.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TRtfToken {
  size_t Offset = 0;
  int Depth = 0;  // groups open before the token
};

struct TRtfScan {
  std::vector<TRtfToken> Tokens;
  // A fault of the structure, with the byte it lies at; empty when none.
  std::string Fault;
  size_t FaultOffset = 0;
  // Where the outer group closed (npos when it never did).
  size_t End = std::string::npos;
};

TRtfScan ScanRtf(std::string_view rtf);

// The document made of the tokens before `token`: rtf cut at the token's
// start, with its open groups closed.
std::string ClosedPrefix(std::string_view rtf, const TRtfScan& scan, size_t token);

// The 1-based line of a byte offset (CR LF, LF and a lone CR end lines).
int LineOfOffset(std::string_view text, size_t offset);
