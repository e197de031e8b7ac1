// Writing the embedded archive into a staging folder of the run's own,
// <tempDir>\Varnu-<hex>\Varnu.zip, before the worker starts.
#pragma once

// 1 when the staging folder was made (stagingDir of the install context) and the archive
// written there; otherwise the staging folder is removed again and 0.
int ExtractPayload();
