; The peer installer of the benchmark: places the same tree in the same folder, silently,
; with zlib compression like ours, and does the same system work: the four links under
; the same names, the uninstall key's six values, one registry value and config.ini; and,
; as ours does at the end, it starts the installed application.
Unicode true
SetCompressor zlib
RequestExecutionLevel admin
SilentInstall silent
OutFile "${OUT}"
InstallDir "$APPDATA\Varnu"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnu"
Section
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File /r "${TREE}\*"
    CreateDirectory "$SMPROGRAMS\Varnu 桌面版"
    CreateShortCut "$SMPROGRAMS\Varnu 桌面版\运行Varnu.lnk" "$INSTDIR\Varnu.exe"
    CreateShortCut "$SMPROGRAMS\Varnu 桌面版\卸载Varnu.lnk" "$INSTDIR\uninst.exe"
    CreateShortCut "$DESKTOP\Varnu客户端.lnk" "$INSTDIR\Varnu.exe"
    CreateShortCut "$QUICKLAUNCH\运行Varnu.lnk" "$INSTDIR\Varnu.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Varnu.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Varnu 桌面版"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "1.0.0.1"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brenwick Network Technology Co. Ltd."
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$INSTDIR\uninst.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UrlInfoAbout" "https://www.varnu.example/"
    WriteRegStr HKCU "Software\Varnu" "InstallDir" "$INSTDIR"
    WriteINIStr "$INSTDIR\config.ini" "interface" "serialguid" "{00000000-0000-0000-0000-000000000000}"
    Exec '"$INSTDIR\Varnu.exe"'
SectionEnd
