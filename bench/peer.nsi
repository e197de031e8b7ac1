; The peer installer of the benchmark: places the same tree in the same folder, silently,
; with zlib compression like ours. It makes no shortcuts and no registry values.
Unicode true
SetCompressor zlib
RequestExecutionLevel admin
SilentInstall silent
OutFile "${OUT}"
InstallDir "$APPDATA\Varnu"
Section
    SetOutPath "$INSTDIR"
    File /r "${TREE}\*"
SectionEnd
