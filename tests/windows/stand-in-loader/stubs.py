#!/usr/bin/python3
"""stubs.py WebView2.h OUT INTERFACE...: writes a header with one class Stub_I per
interface I, deriving from I and answering every method of I's own with E_NOTIMPL, so that
the stand-in loader implements only what the shell calls. IUnknown's methods stay to the
stand-in's objects."""
import re
import sys

header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()
lines = ["#pragma once", "// Generated from the WebView2 SDK's header by stubs.py; do not edit.", "#include <WebView2.h>", ""]
for name in names:
    m = re.search(r"\n    %s : public (\w+)\n    \{\n    public:\n(.*?)\n    \};" % re.escape(name), text, re.S)
    if not m:
        sys.exit("interface %s not found" % name)
    body = re.sub(r"/\*.*?\*/", "", m.group(2), flags=re.S)
    lines.append("struct Stub_%s : %s {" % (name, name))
    for method in re.finditer(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;", body, re.S):
        params = " ".join(method.group(2).split())
        lines.append("  HRESULT STDMETHODCALLTYPE %s(%s) override { return E_NOTIMPL; }" % (method.group(1), params))
    lines.append("};")
    lines.append("")
open(out, "w").write("\n".join(lines))
