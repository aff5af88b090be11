/*
 * The pad link: start and stop the signature pad, switch its mode, clear it, read the part of
 * the drawing that changed, replay kept point records, and show a picture on a pad with a
 * screen; and the signature's output: the drawing as an image file, point records as an SVG or
 * PDF document. All functions work on the library's one device object, which exists from load
 * to unload; the pad can be started and stopped any number of times inside that lifetime.
 *
 * Threads: every function may be called from any host thread. QVInitalize and QVFinalize are
 * serialised against each other; the other functions are not serialised beyond the device's
 * own short lock and the data lock (QVLockData).
 */
#ifndef ZAZARADAZ_QV_H
#define ZAZARADAZ_QV_H

#include <stddef.h> /* wchar_t */
#include <stdint.h>

#include "zazaradaz/export.h"
#include "zazaradaz/host.h"
#include "zazaradaz/records.h"

/* Messages posted to the notify window for each drawn run of points: wParam is the address of
   the run's first record (PenPoint for QV_MSG_POINTS, PenPointEx for QV_MSG_POINTS_EX), lParam
   the number of records. The records belong to the library: read them only while the pad is
   started and never after QVFinalize has returned. */
#define QV_MSG_POINTS 0x464u
#define QV_MSG_POINTS_EX 0x465u

/*
 * Finds and opens the pad, reads its identity, agrees a session key with pads in encrypted
 * mode, fills *info, creates the drawing surface in dc (sized by drawingWindow's client area)
 * and starts reading pen samples; points are then posted to notifyWindow.
 * A pad started earlier is stopped first.
 *   notifyWindow   receives the point messages (null: nothing is posted).
 *   drawingWindow  its client size is the surface size (null: no surface).
 *   dc             the surface is selected into it (null: no surface).
 *   info           72 bytes, filled; must not be null. After a failure it may hold partly
 *                  filled bytes.
 * Returns 0 on success, 1 on failure (no pad, a pad that does not answer its identity
 * reports); after a failure nothing of the attempt stays open. A null info returns 1 at once
 * and changes nothing.
 * The windows and dc must stay alive until QVFinalize has returned. Do not call it from a
 * message callback (it stops the thread that runs the callback).
 */
ZZ_API int32_t QVInitalize(ZzWindow* notifyWindow, ZzWindow* drawingWindow, ZzDeviceContext* dc,
                           DeviceInfoBlock* info);

/*
 * Disables pen reporting on the pad, stops the reading thread and closes the pad. The surface
 * is deselected from the host's device context and deleted. Harmless when nothing is started.
 * Returns 0 always. Do not call it from a message callback (it waits for the thread that runs
 * the callback). After it returns, no message is posted and no record address handed out
 * earlier may be used.
 */
ZZ_API int32_t QVFinalize(void);

/*
 * Asks the pad to clear its content; the drawing is cleared when the pad reports the clear.
 * Returns 0 when the request was sent, 1 otherwise. A request made while the pad is closed
 * stays pending and goes out with the next mode report sent (at the latest the next start).
 */
ZZ_API int32_t QVClearContent(void);

/*
 * Switches the pad's working mode (0 to 5; a larger value selects 0) and, once the pad took it,
 * the drawing values of that mode: 0 and 2 set the pressure factor, 4 sets the mode value.
 * Returns 0 when sent, 1 on failure (pad closed or the send refused); nothing of the drawing
 * changes on failure. The drawing values change under the data lock, so it waits while another
 * thread holds it.
 */
ZZ_API int32_t QVSetMode(uint32_t mode);

/*
 * Takes the data lock, waiting without bound: while the host holds it no point is drawn and the
 * surface stays still. Recursive on the calling thread; release it as often with QVUnLockData,
 * on the same thread. Do not hold it across QVFinalize or QVInitalize.
 */
ZZ_API void QVLockData(void);
ZZ_API void QVUnLockData(void);

/*
 * Copies the area (surface pixels) changed by the latest drawn run of points into *rect and
 * returns 1 when that run changed the surface, else 0. Resets nothing. Call it between
 * QVLockData and QVUnLockData. A null rect returns 0.
 */
ZZ_API uint32_t QVGetUpdateRect(QVRect* rect);

/* Scales the pen width of the points drawn from now on (1.0 by default; no range check). Takes
   the data lock for the change, so it waits while another thread holds it. */
ZZ_API void QVScalePenWidth(float scale);

/*
 * Saves what is drawn on the surface as an image file, cut to the box around the ink (every
 * pixel that is not pure white) and widened on each side by margin percent of the box's width,
 * as far as the surface has room; a side without room for the margin gets none. A surface
 * without ink is saved whole.
 *   fileName  wide, zero-terminated; converted to UTF-8 for the file system. Its extension
 *             plays no part in the format.
 *   format    1 JPEG, 2 PNG (pure white made fully transparent), 3 GIF, any other value BMP.
 *   margin    0 to 100.
 * Returns 1 when the file was saved, 0 when not: no surface (the pad not started), a margin
 * outside 0 to 100, a null name or one that is not valid Unicode, a folder that is missing or
 * not writable. The file is written beside its name and renamed into place, so a failed save
 * leaves no partial file and an existing file of that name as it was.
 * Runs on the calling thread; any host thread may call it. It copies the surface under the data
 * lock (waiting as QVLockData does, within a bound) and encodes without it.
 */
ZZ_API int32_t QVOutputImageFile(const wchar_t* fileName, uint16_t format, int32_t margin);

/*
 * Shows a picture on a pad with a screen of its own (its version bytes 6 and 7 read "F" or "f"
 * and "3" or above). The picture (wide, zero-terminated name; BMP, JPEG, PNG or GIF, told by its
 * content) is cut to its content (pixels with a colour byte below 200), scaled so that its longer
 * side is 150 pixels and sent in 16-bit pixels. The reading thread pauses for the transfer; pen
 * samples are drawn again afterwards.
 * Returns 0 when the picture was loaded and handed to the pad (the pad's own answers do not
 * change it), 1 when the pad has no screen, is not started, or the picture cannot be loaded or
 * holds nothing but light pixels. Runs on the calling thread; do not call it from a message
 * callback (it stops the thread that runs the callback).
 */
ZZ_API int32_t QVShowImage(const wchar_t* fileName);

/*
 * Redraws kept point records (from the QV_MSG_POINTS_EX messages, or the host's own store) into
 * the surface through the drawing of live input, on a thread of the library's: the records are
 * copied, the reading of the pad stops, each record is drawn and posted to the notify window as
 * QV_MSG_POINTS_EX with the address of the library's copy of it and lParam 1, then 9 ms pass
 * before the next; at the end the copy is freed and the reading starts again. The records
 * continue the stroke that is open; a status 1 record clears the surface. Records are drawn
 * under the data lock, so QVLockData holds the replay as it holds live input. Returns at once;
 * any host thread may call it, a message callback too.
 *   points  count records; the caller's array is not used after the call returns.
 * Ignored (nothing is drawn or posted) when points is null, count is 0, no pad is started, or a
 * replay still runs: of two calls at once one replays. The copy is freed 9 ms after the last
 * message is posted, so read a record from a message callback (or before that) and never after
 * QVFinalize, which ends a running replay before it returns; no message follows it.
 */
ZZ_API void QVReplaySignDataEx(const PenPointEx* points, uint32_t count);

/*
 * Writes a signature, given as point records, as a one-page PDF document (440 x 264 points) of
 * black vector lines whose width follows the pressure. Needs no started pad: it reads only the
 * records and the pad model's coordinate ranges (those of the older model until a pad of the
 * newer one was started). May be called from any thread.
 *   records   count records; status 3 ends a stroke, every other status is a point of one.
 *   count     0 writes nothing and returns 1.
 *   fileName  narrow, zero-terminated path, used as it stands; the file is created or replaced.
 *   penMode   2 thinner lines (pressure / 1600), 4 one width of 2.3, else pressure / 500.
 * Returns 1 when written, 0 on failure: a null fileName, null records with count above 0, or
 * an error of the PDF library, which a message box reports (zzHostSetMessageBoxHook) with the
 * text "Error: ..." when the file cannot be created, else "PDFlib exception occurred: \n[...".
 * A failed write leaves no partial file and an existing file of that name as it was.
 */
ZZ_API int32_t QVOutputPdfFile(const PenPointEx* records, uint32_t count, const char* fileName,
                               uint16_t penMode);

/*
 * Writes a signature, given as point records, as an SVG document of width x height user units
 * in which each pen segment is a stroked path whose width follows the pressure; pad
 * coordinates are scaled from the pad model's ranges to the canvas. Needs no started pad; may
 * be called from any thread.
 *   records, count, fileName  as for QVOutputPdfFile.
 *   penMode   2 thinner lines (pressure / 960), 4 one width of 2.3, else pressure / 300.
 * Returns 1 when saved (and for count 0, which writes nothing), 0 on failure (null fileName,
 * null records with count above 0, a file that cannot be written); no message is shown. A
 * failed write leaves no partial file and an existing file of that name as it was.
 */
ZZ_API int32_t QVOutputSvgFile(const PenPointEx* records, uint32_t count, const char* fileName,
                               uint16_t penMode, uint32_t width, uint32_t height);

#endif
