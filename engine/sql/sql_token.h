// The tokens the lexer cuts SQL text into, and the keyword table.
//
// A token is a plain value copied between the lexer and the parsers.  Its
// kind says what produced it; a keyword carries its position in the keyword
// table (KeywordId), every other token kNoKeyword.  A parameter token points
// at the lexer's own copy of the parameter's value, which lives as long as
// the lexer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TABSVariant;

enum TTokenType : uint8_t {
  ttNone = 0,         // read past the last token of the command
  ttWord = 1,         // unquoted word, operator symbol, back-quoted name
  ttString = 2,       // text in single or double quotes
  ttBracketName = 3,  // name in square brackets
  ttInteger = 4,      // number without "." and without an exponent
  ttFloat = 5,        // number with "." or an exponent
  ttKeyword = 6,      // a word found in the keyword table
  ttParameter = 7,    // :name or ?
  ttOpenParen = 8,
  ttCloseParen = 9,
  ttComma = 10,
  ttDot = 11,         // "." that is not part of a number
  ttBlob = 12,        // x'hex pairs': Text holds the bytes the pairs stand for
};

// Positions in the keyword table, in its order.  The first word (position
// 0) is never reported as a keyword, so that it stays usable as a name.
enum TKeywordId : uint16_t {
  kwABSOLUTE, kwACTION, kwADD, kwALL, kwALLOCATE, kwALTER, kwAND, kwANY, kwARE, kwAS, kwASC, kwASSERTION,
  kwAT, kwAUTHORIZATION, kwAVG, kwBEGIN, kwBETWEEN, kwBIT, kwBIT_LENGTH, kwBOTH, kwBY, kwCASCADE, kwCASCADED,
  kwCASE, kwCAST, kwCATALOG, kwCHAR, kwCHARACTER, kwCHAR_LENGTH, kwCHARACTER_LENGTH, kwCHECK, kwCLOSE,
  kwCOALESCE, kwCOLLATE, kwCOLLATION, kwCOLUMN, kwCOMMIT, kwCONNECT, kwCONNECTION, kwCONSTRAINT,
  kwCONSTRAINTS, kwCONTINUE, kwCONVERT, kwCORRESPONDING, kwCOUNT, kwCREATE, kwCROSS, kwCURRENT,
  kwCURRENT_DATE, kwCURRENT_TIME, kwCURRENT_TIMESTAMP, kwCURRENT_USER, kwCURSOR, kwDATE, kwDAY, kwDEALLOCATE,
  kwDEC, kwDECIMAL, kwDECLARE, kwDEFAULT, kwDEFERRABLE, kwDEFERRED, kwDELETE, kwDESC, kwDESCRIBE,
  kwDESCRIPTOR, kwDIAGNOSTICS, kwDISCONNECT, kwDISTINCT, kwDOMAIN, kwDOUBLE, kwDROP, kwELSE, kwEND,
  kwEND_EXEC, kwESCAPE, kwEXCEPT, kwEXCEPTION, kwEXEC, kwEXECUTE, kwEXISTS, kwEXTERNAL, kwEXTRACT, kwFALSE,
  kwFETCH, kwFIRST, kwFLOAT, kwFOR, kwFOREIGN, kwFOUND, kwFROM, kwFULL, kwGET, kwGLOBAL, kwGO, kwGOTO,
  kwGRANT, kwGROUP, kwHAVING, kwHOUR, kwIDENTITY, kwIMMEDIATE, kwIN, kwINDICATOR, kwINITIALLY, kwINNER,
  kwINPUT, kwINSENSITIVE, kwINSERT, kwINT, kwINTEGER, kwINTERSECT, kwINTERVAL, kwINTO, kwIS, kwISOLATION,
  kwJOIN, kwKEY, kwLANGUAGE, kwLAST, kwLEADING, kwLEFT, kwLEVEL, kwLIKE, kwLOCAL, kwLOWER, kwMATCH, kwMAX,
  kwMEMORY, kwMIN, kwMINUS, kwMINUTE, kwMODULE, kwMONTH, kwNAMES, kwNATIONAL, kwNATURAL, kwNCHAR, kwNEXT,
  kwNO, kwNOT, kwNULL, kwNULLIF, kwNUMERIC, kwOCTET_LENGTH, kwOF, kwON, kwONLY, kwOPEN, kwOPTION, kwOR,
  kwORDER, kwOUTER, kwOUTPUT, kwOVERLAPS, kwPAD, kwPARTIAL, kwPOSITION, kwPRECISION, kwPREPARE, kwPRESERVE,
  kwPRIMARY, kwPRIOR, kwPRIVILEGES, kwPROCEDURE, kwPUBLIC, kwREAD, kwREAL, kwREFERENCES, kwRELATIVE,
  kwRESTRICT, kwREVOKE, kwRIGHT, kwROLLBACK, kwROWS, kwSCHEMA, kwSCROLL, kwSECOND, kwSECTION, kwSELECT,
  kwSESSION, kwSESSION_USER, kwSET, kwSIZE, kwSMALLINT, kwSOME, kwSPACE, kwSQL, kwSQLCODE, kwSQLERROR,
  kwSQLSTATE, kwSUBSTRING, kwSUM, kwSYSTEM_USER, kwTABLE, kwTEMPORARY, kwTHEN, kwTIME, kwTIMESTAMP,
  kwTIMEZONE_HOUR, kwTIMEZONE_MINUTE, kwTO, kwTOP, kwTRAILING, kwTRANSACTION, kwTRANSLATE, kwTRANSLATION,
  kwTRIM, kwTRUE, kwUNION, kwUNIQUE, kwUNKNOWN, kwUPDATE, kwUPPER, kwUSAGE, kwUSER, kwUSING, kwVALUE,
  kwVALUES, kwVARCHAR, kwVARYING, kwVIEW, kwWHEN, kwWHENEVER, kwWHERE, kwWITH, kwWORK, kwWRITE, kwYEAR,
  kwZONE, kwPASSWORD, kwBLOBBLOCKSIZE, kwBLOBCOMPRESSIONMODE, kwBLOBCOMPRESSIONALGORITHM, kwLASTAUTOINC,
  kwMODIFY, kwNEW, kwINDEX, kwNOCASE, kwLTRIM, kwRTRIM, kwPOS, kwLENGTH, kwSYSDATE, kwNOW, kwTODATE,
  kwTOSTRING, kwAUTOINDEXES, kwNOAUTOINDEXES, kwINCREMENT, kwLASTVALUE, kwMAXVALUE, kwMINVALUE, kwCYCLED,
  kwNOMAXVALUE, kwNOMINVALUE, kwNOCYCLED, kwINITIALVALUE, kwSTARTVALUE, kwRENAME, kwSTART, kwFLUSH, kwAUTOINC,
  kwMIMETOBIN, kwROWNUM, kwIF, kwTRUNCATE, kwABS, kwACOS, kwASIN, kwATAN, kwCEIL, kwCOS, kwEXP, kwFLOOR,
  kwLOG, kwPOWER, kwRAND, kwROUND, kwSIGN, kwSIN, kwSQR, kwSQRT, kwHALFEVEN, kwHALFPOS, kwHALFNEG, kwHALFDOWN,
  kwHALFUP, kwRNDNEG, kwRNDPOS, kwRNDDOWN, kwRNDUP,
};
inline constexpr uint16_t kKeywordCount = 292;
// KeywordId of every token that is no keyword; asked of IsKeyword it means
// "any keyword".
inline constexpr uint16_t kNoKeyword = 292;

struct TToken {
  uint8_t TokenType = ttNone;
  uint16_t KeywordId = kNoKeyword;
  // As written; quotes removed for quoted tokens; a parameter's name.
  std::string Text;
  // Parameter tokens only: the lexer's copy of the value (owned by the lexer).
  const TABSVariant* ParamValue = nullptr;
  int32_t Line = 0;
  int32_t Column = 0;
};

// The upper-case words of the keyword table, by KeywordId.
const char* KeywordText(uint16_t keywordId);
// The position of the ASCII upper-cased word in the keyword table; -1 when
// it is not there.
int32_t FindKeyword(std::string_view word);
