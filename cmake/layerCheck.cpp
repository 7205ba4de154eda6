// Linked with one layer library taken whole and only the layers below it: the link fails when
// that layer uses anything of a layer above it.
int main() { return 0; }
