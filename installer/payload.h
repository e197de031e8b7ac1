// The run's staging folder, <tempDir>\Varnu-<hex>, and the embedded archive, found in
// the running image before the worker starts.
#pragma once

// Where the payload archive lies in memory: the resource as the loader mapped it with
// the image. Set by ExtractPayload; the worker unpacks from here.
struct PayloadArchive {
    const void* data = nullptr;
    unsigned long size = 0;
};
extern PayloadArchive payloadArchive;

// 1 when the staging folder was made (stagingDir of the install context) and the
// payload found; otherwise the staging folder is removed again and 0. Nothing of the
// archive is written there: the staging folder receives what the worker unpacks.
int ExtractPayload();
