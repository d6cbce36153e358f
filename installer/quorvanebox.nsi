; The Quorvane Box installer, one script for both architectures. The build
; (cmake/dist.cmake) runs it as
;   makensis -DARCH=x86|x64 -DEXE=<quorvanebox.exe> -DICON=<.ico> -DOUTFILE=<setup.exe>
;            [-DARCX=<arcx.dll> -DSEVENZIP=<7z.dll>] [-DPELICORE=<dll>]
;            [-DDEVPRINT=<dll>] [-DTARNLINK=<dll>] quorvanebox.nsi
; Per user, no administrator rights: the program goes to the user's local
; application data, its registrations to HKCU. The version shown and
; registered is read from quorvanebox.exe's version resource.
;
; What the program folder holds and who owns it:
;   quorvanebox.exe, plugins\, tarnlink.dll, uninstall.exe   this installer
;   config.json, data\                                       the box's state
;   games\                                                   downloaded games
; An install over an existing one replaces only the first group. The
; uninstaller removes the first group and the registrations; it asks before
; it removes games\, and when the games stay, the box's state stays with
; them, so a later install finds both.

Unicode true
!if "${ARCH}" == "x64"
  Target amd64-unicode
!else if "${ARCH}" != "x86"
  !error "ARCH must be x86 or x64"
!endif
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!getdllversion "${EXE}" QV_V_
!define VERSION "${QV_V_1}.${QV_V_2}.${QV_V_3}.${QV_V_4}"
!define PRODUCT "Quorvane Box"
!define PUBLISHER "Quorvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaneBox"
!define APP_KEY "Software\Quorvane\QuorvaneBox"
!define SHORTCUT "${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\QuorvaneBox"
InstallDirRegKey HKCU "${APP_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION} (${ARCH})"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup (${ARCH})"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "(c) 2026 ${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvanebox.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A control registers itself under HKEY_CLASSES_ROOT, which for a user
; without administrator rights must mean HKCU\Software\Classes: the
; registration runs with HKEY_CLASSES_ROOT mapped there. Predefined keys are
; sign-extended handle values, hence the negative numbers.
!macro QV_RegisterPerUser UN DLL
  Push $R8
  System::Call 'advapi32::RegCreateKeyExW(p -2147483647, w "Software\Classes", i 0, p 0, i 0, i 0xF003F, p 0, *p .R8, p 0) i .r0'
  ${If} $0 == 0
    System::Call 'advapi32::RegOverridePredefKey(p -2147483648, p R8) i .r0'
    ${If} $0 == 0
      !if "${UN}" == "un"
        UnRegDLL "${DLL}"
      !else
        ClearErrors
        RegDLL "${DLL}"
        ${If} ${Errors}
          DetailPrint "Could not register ${DLL}"
        ${EndIf}
      !endif
      System::Call 'advapi32::RegOverridePredefKey(p -2147483648, p 0)'
    ${EndIf}
    System::Call 'advapi32::RegCloseKey(p R8)'
  ${EndIf}
  Pop $R8
!macroend

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=quorvanebox.exe" "${EXE}"
  SetOutPath "$INSTDIR\plugins"
!ifdef ARCX
  File "/oname=arcx.dll" "${ARCX}"
  File "/oname=7z.dll" "${SEVENZIP}"
!else
  !warning "no archive plugin: the installer cannot unpack games"
!endif
!ifdef PELICORE
  File "/oname=pelicore.dll" "${PELICORE}"
!else
  !warning "no BitTorrent plugin in this installer"
!endif
!ifdef DEVPRINT
  File "/oname=devprint.dll" "${DEVPRINT}"
!endif
  SetOutPath "$INSTDIR"
!ifdef TARNLINK
  File "/oname=tarnlink.dll" "${TARNLINK}"
  !insertmacro QV_RegisterPerUser "" "$INSTDIR\tarnlink.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\quorvanebox.exe"
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\quorvanebox.exe"

  WriteRegStr HKCU "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\quorvanebox.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; The program's own files, in KiB: games and the box's state are not ours.
  SectionGetSize ${SecMain} $0
  IntOp $0 $0 + 64
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
!ifdef TARNLINK
  !insertmacro QV_RegisterPerUser "un" "$INSTDIR\tarnlink.dll"
  Delete "$INSTDIR\tarnlink.dll"
!endif
  Delete "$INSTDIR\quorvanebox.exe"
  Delete "$INSTDIR\plugins\arcx.dll"
  Delete "$INSTDIR\plugins\7z.dll"
  Delete "$INSTDIR\plugins\pelicore.dll"
  Delete "$INSTDIR\plugins\devprint.dll"
  RMDir "$INSTDIR\plugins"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Quorvane"

  ${If} ${FileExists} "$INSTDIR\games\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete the downloaded games in$\r$\n$INSTDIR\games$\r$\nand the box's settings?$\r$\n$\r$\nAnswer No to keep them for a later install." \
      /SD IDNO IDYES removeAll
    Goto done
  ${EndIf}
removeAll:
  RMDir /r "$INSTDIR\games"
  RMDir /r "$INSTDIR\data"
  Delete "$INSTDIR\config.json"
done:
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
