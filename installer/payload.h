// Writing the embedded archive to tempDir\bin\Varnu.zip before the worker starts.
#pragma once

// 1 when the archive was written; otherwise the temporary area is cleaned and 0.
int ExtractPayload();
