// Plain text files of data/ compiled into the program (see cmake/embed.cmake).
#pragma once

struct DataFile {
  const char *name;  // file name without ".txt"
  const char *text;  // NUL-terminated contents
};
extern const DataFile data_files[];  // ends with {nullptr, nullptr}
extern const int data_files_count;
