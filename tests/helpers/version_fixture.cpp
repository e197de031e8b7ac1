// A program that only carries a version record (or none): a file for version tests.
int wmain() { return 0; }
