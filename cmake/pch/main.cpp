// The program the executables' precompiled header is made with.
int main() { return 0; }
