/* A reader library that has only one of the calls. */
__attribute__((visibility("default"))) int SDT_OpenPort(int port)
{
    return port > 0 ? 144 : 1;
}
