/*
 * Builds the application from the command line; run()'s result becomes the exit status.
 */
#include "senvik/app.h"

int main(int argc, char** argv)
{
    Senvik app(argc, argv);
    return app.run();
}
