// Stands in for the main application in the launcher's tests: it carries a version
// section like the real program and leaves a mark of how it was started, in
// $QW_MARK_DIR/<its file name>.mark: its argument count, each argument on a line of
// its own, and its current folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* Dir = std::getenv("QW_MARK_DIR");
  if (!Dir || argc < 1) return 2;
  std::string Name = argv[0];
  Name = Name.substr(Name.rfind('/') + 1);
  FILE* Mark = std::fopen((std::string(Dir) + "/" + Name + ".mark").c_str(), "w");
  if (!Mark) return 1;
  std::fprintf(Mark, "%d\n", argc);
  for (int I = 0; I < argc; ++I)
    std::fprintf(Mark, "%s\n", argv[I]);
  char Cwd[4096] = {};
  std::fprintf(Mark, "%s\n", ::getcwd(Cwd, sizeof Cwd) ? Cwd : "?");
  return std::fclose(Mark) == 0 ? 0 : 1;
}
