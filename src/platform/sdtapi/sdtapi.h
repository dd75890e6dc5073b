#ifndef ZVID_SDTAPI_H
#define ZVID_SDTAPI_H

/* Reader library: the SDT_* calls of the ID-card reader, C linkage.
 *
 * Ports: 1-16 serial (/dev/ttyS0-15), 1001-1016 USB serial readers (/dev/ttyUSB*, then
 * /dev/ttyACM*, in order), 21-24 /dev/ttyACM0-3. A file "sdtapi.ports" beside the library
 * overrides any of them, one PORT=DEVICE a line, '#' starts a comment.
 *
 * Every call returns the reader's status byte (SW3) when a well-formed answer arrived,
 * 1 when the port cannot be opened or its number is not valid, and 2 when no answer came in
 * time, the answer was broken or the line went away. "In time" follows the line: the reader may
 * think 150 ms before a short answer (1 s before the card's messages), then the command and the
 * expected answer get one and a half times their time at the line's rate; after a command that
 * got no proper answer, the next short one waits only 25 ms for the reader to begin.
 *
 * Calls on different ports may run at the same time from different threads; calls on one
 * port wait for each other.
 *
 * ifOpen: non-zero when the caller opened the port with SDT_OpenPort; zero makes the call
 * open the port itself and close it again afterwards.
 * Buffers are at least SDT_BUFFER_SIZE bytes; no call writes more than that into one. */

#ifdef __cplusplus
extern "C" {
#endif

#define SDT_BUFFER_SIZE 2048

#if defined(__GNUC__)
#define SDT_API __attribute__((visibility("default")))
#else
#define SDT_API
#endif

enum {
    SDT_OK = 0x90,          /* 144 success */
    SDT_NO_CONTENT = 0x91,  /* 145 the card holds no newest address */
    SDT_CARD_FOUND = 0x9F,  /* 159 a card is present */
    SDT_PORT_ERROR = 1,     /* port cannot be opened, or its number is not valid */
    SDT_LINE_ERROR = 2,     /* no answer in time, a broken answer, or the line went away */
    SDT_NO_BAUD = 5,        /* the reader answers at none of the rates */
    SDT_BAD_ARGUMENT = 0x21 /* 33 a value outside the accepted ones */
};

SDT_API int SDT_OpenPort(int port);
SDT_API int SDT_ClosePort(int port);
SDT_API int SDT_GetSAMStatus(int port, int ifOpen);
SDT_API int SDT_ResetSAM(int port, int ifOpen);
SDT_API int SDT_StartFindIDCard(int port, unsigned char *buf, int ifOpen);
SDT_API int SDT_SelectIDCard(int port, unsigned char *buf, int ifOpen);
SDT_API int SDT_ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen,
                    unsigned char *photo, unsigned int *photoLen, int ifOpen);
SDT_API int SDT_ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen);
SDT_API int SDT_ReadMngInfo(int port, unsigned char *buf, int ifOpen);
SDT_API int SDT_GetCOMBaud(int port, unsigned int *baud);
SDT_API int SDT_SetCOMBaud(int port, unsigned int cur, unsigned int next);

#ifdef __cplusplus
}
#endif

#endif
