// termaveg_db.h: the engine's public C++ interface.
//
// An application reaches database files through components:
//
//   TABSDatabase   names a database file and opens it (shared between
//                  processes or exclusive, read-only, with a password);
//   TABSSession    groups databases; datasets find a database by its
//                  DatabaseName within their session ("Default" unless said);
//   TABSTable      one table of a database: walk it, order it by an index,
//                  search it by key, limit it to a range, filter it, edit,
//                  insert and delete records;
//   TABSField      a field of the current record (AsString, AsInteger,
//                  AsFloat, AsDateTime, IsNull, the setters);
//   TABSBLOBStream a stream over a BLOB field (TABSTable::CreateBlobStream);
//   TABSQuery      the rows of an SQL statement (Open), or its effect
//                  (ExecSQL, RowsAffected), with :name parameters.
//
// Failures are exceptions: EDatabaseError for misuse of a component (its
// text says what), EABSException with a native error code from the engine,
// and EABSEngineError (derived from EDatabaseError) when another user keeps
// a record from being changed (ErrorCode -4 "record was modified by other
// process", -12 "Record is locked", ...).
//
// A short example, reading the articles of a dictionary file:
//
//   #include "engine/termaveg_db.h"
//
//   TABSDatabase db;
//   db.SetDatabaseName("dbDic");
//   db.SetDatabaseFileName("db.abs");
//   db.SetMultiUser(true);                 // other processes may share it
//   db.Open();                             // "Database file '...' does not exist", 30445 wrong password
//
//   TABSTable term;
//   term.SetDatabaseName("dbDic");
//   term.SetTableName("term");
//   term.SetIndexName("idx_term_id_article");
//   term.Open();
//   for (term.First(); !term.Eof(); term.Next())
//     std::cout << term.FieldByName("term").AsString() << "\n";
//   TABSVariant id;
//   id.SetAsInteger(123);
//   if (term.FindKey({id})) {
//     auto rtf = term.CreateBlobStream(term.FieldByName("rtf"), bmRead);
//     std::cout << rtf->GetSize() << " bytes of RTF\n";
//   }
//
// Changes: Edit (or Insert), assign fields, Post (or Cancel); Delete.
// Between StartTransaction and Commit or Rollback of the database, changes
// stay invisible to other processes and are written together.
//
// Everything below these components (engine sessions and cursors, table
// data, pages) is the engine's own and may change without notice; the
// example program tools/absexample.cpp uses only this header.
#pragma once

#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/dataset_base.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/foundation/errors.h"
