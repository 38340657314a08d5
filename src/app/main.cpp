// Entry point of thequarn. Until the option parser lands it only states its
// usage and fails with the command-line error status.
#include <cstdio>

int main(int, char**)
{
    std::fputs("thequarn <scene.xml> -o <outfile> -x <configuration.xml>\n", stdout);
    return 2;
}
