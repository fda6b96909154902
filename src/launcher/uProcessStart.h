#pragma once
// Starting the programs the launcher hands over to: the main application or a setup
// program, each as a process of its own that the launcher does not wait for.
#include <string>
#include <sys/types.h>

// Starts the program at APath with APath as its only argument (argument 0), the
// launcher's environment and current folder, no shell in between, and none of the
// launcher's open files beyond standard input, output and error. Answers 0, or the
// errno of the failure; APid, when given, gets the process ID.
int StartProcess(const std::string& APath, pid_t* APid = nullptr);

// The system's text for an errno, without trailing blanks, line breaks and full stops.
std::string SysErrorMessage(int AError);
