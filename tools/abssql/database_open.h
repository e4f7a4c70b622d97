// Opening the shell's database file.
//
// The file is shared with other processes (the dictionary may have it open
// beside the shell).  A file that does not exist is created empty first,
// beside its path and renamed there once whole, as every tool that writes a
// database does; a password given then encrypts it.  An encrypted file
// whose password is missing or wrong is asked for on the terminal, without
// echo, when the shell is interactive; otherwise the open fails with a text
// saying how to give it.
#pragma once

#include <memory>
#include <string>

#include "engine/termaveg_db.h"

std::unique_ptr<TABSDatabase> OpenDatabaseFile(const std::string& databaseName, const std::string& fileName,
                                               const std::string& password, bool interactive);

// Reads a line from the terminal with echo off; empty when there is no terminal.
std::string AskPassword(const std::string& prompt);
