// The credentials settings of the run, loaded once at start from
// $HOME/.zelt/credentials and only read afterwards.
#pragma once

#include <string>
#include <string_view>

struct config {
  std::string AccessKey;
  std::string SecretKey;
  std::string EndPoint;
};

// The process-wide settings: empty at start, written once by readTOML.
extern config conf;

// Reads the credentials file whole and decodes it into conf; a failure prints
// one line on standard output and the run goes on.
void readConf();

// Decodes a whole credentials document into conf, or prints why it cannot.
void readTOML(std::string_view text);
