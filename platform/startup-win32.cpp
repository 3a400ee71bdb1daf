// The mingw-w64 start-up code can expand wildcards in the argument vector; every argument
// reaches the tool as it was given, so a pattern is one file name.
extern "C" {
int _dowildcard = 0;
}
