// A program that does nothing, linked as scrivel is (the same libraries and
// link options): beside /bin/true, what starting such a program costs,
// against which a one-file run is measured.

int main() { return 0; }
