// kestrune-window-probe: plays the user and the system for the Windows stage's
// checks of the real window (scripts/test-windows.sh). It finds the window by
// its title, types keys into it, reads back what the screen shows of it,
// lists the modules its process loaded, registers serial port devices and
// announces them as the system does, and closes the window as its close box
// does. (Test code may use Win32 directly.)
//
//   kestrune-window-probe wait TITLE SECONDS      prints "X Y W H PID" of the client area once shown
//   kestrune-window-probe grab TITLE FILE [X Y W H]  what the screen shows of the client area (or
//                                                  of that part of it), as a binary PPM
//   kestrune-window-probe keys TITLE KEY...        tab, space, enter, escape, up, down, f4,
//                                                  home, end, backspace or one printable
//                                                  character, each after any of alt+,
//                                                  ctrl+ and shift+
//   kestrune-window-probe popups TITLE            "X Y W H" of the process's other visible windows
//   kestrune-window-probe modules TITLE           the path of every module the process loaded
//   kestrune-window-probe add-port NAME           a device of the ports class with PortName NAME
//   kestrune-window-probe remove-port NAME        removes the devices add-port made for NAME
//   kestrune-window-probe device-change arrival|removal NAME   broadcasts WM_DEVICECHANGE
//   kestrune-window-probe close TITLE SECONDS     WM_CLOSE, then prints the process's exit code
//
// Exit status 0 on success, 1 when the window or the device cannot be found
// or the action fails, 2 for a usage error.

#include <windows.h>
// After windows.h:
#include <dbt.h>
#include <initguid.h>
#include <devguid.h>
#include <psapi.h>
#include <setupapi.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kDeviceId[] = "KESTRUNEPROBEPORT";

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

HWND FindShown(const char* title) {
  const HWND window = FindWindowW(nullptr, Wide(title).c_str());
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND Find(const char* title) {
  const HWND window = FindShown(title);
  if (window == nullptr) std::fprintf(stderr, "kestrune-window-probe: no window titled \"%s\"\n", title);
  return window;
}

RECT ClientOnScreen(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  OffsetRect(&client, origin.x, origin.y);
  return client;
}

void PrintRect(const RECT& r) {
  std::printf("%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int Wait(const char* title, double seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  HWND window = nullptr;
  while ((window = FindShown(title)) == nullptr) {
    if (GetTickCount64() > deadline) {
      std::fprintf(stderr, "kestrune-window-probe: no window titled \"%s\" after %g s\n", title, seconds);
      return 1;
    }
    Sleep(100);
  }
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  PrintRect(ClientOnScreen(window));
  std::printf(" %lu\n", process);
  return 0;
}

// What the window shows now: its client area (or a part of it) copied from
// the window's own surface, which holds what the program last painted.
int Grab(const char* title, const char* file, const RECT* part) {
  const HWND window = Find(title);
  if (window == nullptr) return 1;
  RECT area{};
  GetClientRect(window, &area);
  if (part != nullptr) IntersectRect(&area, &area, part);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "kestrune-window-probe: nothing of the window to grab\n");
    return 1;
  }
  const HDC screen = GetDC(window);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
  GdiFlush();
  int rc = 1;
  if (copied && bits != nullptr) {
    if (FILE* out = std::fopen(file, "wb")) {
      std::fprintf(out, "P6\n%d %d\n255\n", width, height);
      const auto* pixel = static_cast<const unsigned char*>(bits);
      std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, pixel += 4) {
          row[3 * x] = pixel[2];
          row[3 * x + 1] = pixel[1];
          row[3 * x + 2] = pixel[0];
        }
        std::fwrite(row.data(), 1, row.size(), out);
      }
      rc = std::fclose(out) == 0 ? 0 : 1;
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  if (rc != 0) std::fprintf(stderr, "kestrune-window-probe: cannot grab the window into %s\n", file);
  return rc;
}

bool KeyOf(const std::string& name, std::vector<WORD>& keys) {
  static const struct {
    const char* Name;
    WORD Key;
  } kNames[] = {{"tab", VK_TAB},   {"space", VK_SPACE}, {"enter", VK_RETURN}, {"escape", VK_ESCAPE},
                {"up", VK_UP},     {"down", VK_DOWN},   {"f4", VK_F4},        {"home", VK_HOME},
                {"end", VK_END},   {"backspace", VK_BACK}};
  std::string rest = name;
  for (;;) {
    if (rest.rfind("alt+", 0) == 0) {
      keys.push_back(VK_MENU);
      rest = rest.substr(4);
    } else if (rest.rfind("ctrl+", 0) == 0) {
      keys.push_back(VK_CONTROL);
      rest = rest.substr(5);
    } else if (rest.rfind("shift+", 0) == 0) {
      keys.push_back(VK_SHIFT);
      rest = rest.substr(6);
    } else {
      break;
    }
  }
  for (const auto& k : kNames) {
    if (rest == k.Name) {
      keys.push_back(k.Key);
      return true;
    }
  }
  if (rest.size() == 1) {
    const SHORT scan = VkKeyScanW(static_cast<WCHAR>(static_cast<unsigned char>(rest[0])));
    if (scan == -1) return false;
    if (scan & 0x100) keys.push_back(VK_SHIFT);
    keys.push_back(static_cast<WORD>(scan & 0xFF));
    return true;
  }
  return false;
}

// Pressed in order, released in reverse: a key with its modifiers.
void Press(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    inputs.push_back(in);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

int Keys(const char* title, int count, char** names) {
  const HWND window = Find(title);
  if (window == nullptr) return 1;
  std::vector<std::vector<WORD>> presses;
  for (int i = 0; i < count; ++i) {
    std::vector<WORD> keys;
    if (!KeyOf(names[i], keys)) {
      std::fprintf(stderr, "kestrune-window-probe: unknown key %s\n", names[i]);
      return 2;
    }
    presses.push_back(keys);
  }
  SetForegroundWindow(window);
  // Generous: right after a message box has gone, a busy machine may take a
  // while to hand the focus back.
  for (int tries = 0; GetForegroundWindow() != window; ++tries) {
    if (tries == 500) {
      std::fprintf(stderr, "kestrune-window-probe: the window does not come to the foreground\n");
      return 1;
    }
    Sleep(20);
    BringWindowToTop(window);
    SetForegroundWindow(window);
  }
  for (const std::vector<WORD>& keys : presses) {
    Press(keys);
    Sleep(50);  // one key at a time, as typed
  }
  return 0;
}

struct TOthers {
  HWND Main;
  DWORD Process;
  std::vector<RECT> Found;
};

BOOL CALLBACK CollectOthers(HWND window, LPARAM param) {
  auto* others = reinterpret_cast<TOthers*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == others->Process && window != others->Main && IsWindowVisible(window)) {
    RECT r{};
    GetWindowRect(window, &r);
    others->Found.push_back(r);
  }
  return TRUE;
}

int Popups(const char* title) {
  const HWND window = Find(title);
  if (window == nullptr) return 1;
  TOthers others{window, 0, {}};
  GetWindowThreadProcessId(window, &others.Process);
  EnumWindows(CollectOthers, reinterpret_cast<LPARAM>(&others));
  for (const RECT& r : others.Found) {
    PrintRect(r);
    std::printf("\n");
  }
  return 0;
}

int Modules(const char* title) {
  const HWND window = Find(title);
  if (window == nullptr) return 1;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "kestrune-window-probe: cannot list the modules (error %lu)\n", GetLastError());
    return 1;
  }
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module))
    std::printf("%s\n", Narrow(module.szExePath).c_str());
  CloseHandle(snapshot);
  return 0;
}

int AddPort(const char* name) {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return 1;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const std::string friendly = std::string("Probe Serial Port (") + name + ")";
  bool ok = SetupDiCreateDeviceInfoA(set, kDeviceId, &GUID_DEVCLASS_PORTS, nullptr, nullptr, DICD_GENERATE_ID,
                                     &device) &&
            SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
            SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME,
                                              reinterpret_cast<const BYTE*>(friendly.c_str()),
                                              static_cast<DWORD>(friendly.size() + 1));
  if (ok) {
    const HKEY key = SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ok = key != INVALID_HANDLE_VALUE &&
         RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                        static_cast<DWORD>(std::strlen(name) + 1)) == ERROR_SUCCESS;
    if (key != INVALID_HANDLE_VALUE) RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!ok) std::fprintf(stderr, "kestrune-window-probe: cannot register port %s (error %lu)\n", name, GetLastError());
  return ok ? 0 : 1;
}

int RemovePort(const char* name) {
  const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return 1;
  int removed = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[256] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) ||
        std::strstr(id, kDeviceId) == nullptr)
      continue;
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    char port[64] = {};
    DWORD size = sizeof port - 1;
    const bool named = RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(port), &size) ==
                           ERROR_SUCCESS &&
                       std::strcmp(port, name) == 0;
    RegCloseKey(key);
    if (named && SetupDiRemoveDevice(set, &device)) ++removed;
  }
  SetupDiDestroyDeviceInfoList(set);
  if (removed == 0) std::fprintf(stderr, "kestrune-window-probe: no probe port %s to remove\n", name);
  return removed > 0 ? 0 : 1;
}

// As the system announces a port: to every top-level window, returning once
// each has handled it.
int DeviceChange(const char* what, const char* name) {
  WPARAM event = 0;
  if (std::strcmp(what, "arrival") == 0)
    event = DBT_DEVICEARRIVAL;
  else if (std::strcmp(what, "removal") == 0)
    event = DBT_DEVICEREMOVECOMPLETE;
  else
    return 2;
  // The header ends in the port's name, as long as it is.
  const std::wstring wide = Wide(name);
  std::vector<unsigned char> header(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (wide.size() + 1) * sizeof(wchar_t));
  auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(header.data());
  port->dbcp_size = static_cast<DWORD>(header.size());
  port->dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(port->dbcp_name, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(port), SMTO_ABORTIFHUNG,
                      5000, &result);
  return 0;
}

// The close box's message; the program then saves and ends on its own.
int Close(const char* title, double seconds) {
  const HWND window = Find(title);
  if (window == nullptr) return 1;
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) {
    std::fprintf(stderr, "kestrune-window-probe: cannot open the window's process (error %lu)\n", GetLastError());
    return 1;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000));
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    std::fprintf(stderr, "kestrune-window-probe: the process is still running after %g s\n", seconds);
    return 1;
  }
  std::printf("%lu\n", code);
  return 0;
}

int Usage() {
  std::fputs("usage: kestrune-window-probe wait|grab|keys|popups|modules|add-port|remove-port|device-change|close ...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "wait" && argc == 4) return Wait(argv[2], std::atof(argv[3]));
  if (command == "grab" && (argc == 4 || argc == 8)) {
    if (argc == 4) return Grab(argv[2], argv[3], nullptr);
    const RECT part{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[4]) + std::atoi(argv[6]),
                    std::atoi(argv[5]) + std::atoi(argv[7])};
    return Grab(argv[2], argv[3], &part);
  }
  if (command == "keys" && argc >= 4) return Keys(argv[2], argc - 3, argv + 3);
  if (command == "popups" && argc == 3) return Popups(argv[2]);
  if (command == "modules" && argc == 3) return Modules(argv[2]);
  if (command == "add-port" && argc == 3) return AddPort(argv[2]);
  if (command == "remove-port" && argc == 3) return RemovePort(argv[2]);
  if (command == "device-change" && argc == 4) return DeviceChange(argv[2], argv[3]);
  if (command == "close" && argc == 4) return Close(argv[2], std::atof(argv[3]));
  return Usage();
}
