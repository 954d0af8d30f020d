#!/bin/sh
# Runs JUnit 5 test classes of rin_tests.jar in one virtual machine under
# -Xcheck:jni: those the arguments select (options of the console launcher,
# such as --select-class or --exclude-classname), every class without
# arguments. Fails on a failed test, on no tests, and on any JNI warning.
set -u
[ $# -gt 0 ] || set -- --scan-class-path
log=$(mktemp)
trap 'rm -f "$log"' EXIT
java -Xcheck:jni -Djava.library.path="$QV_JAVA_DIR" -jar "$QV_JUNIT_CONSOLE" \
  --class-path "$QV_JAVA_DIR/rin.jar:$QV_JAVA_DIR/rin_tests.jar" "$@" \
  --fail-if-no-tests --disable-banner --disable-ansi-colors --details=tree >"$log" 2>&1
rc=$?
cat "$log"
if grep -q "WARNING in native method" "$log"; then
  echo "JNI warning in native method" >&2
  exit 1
fi
exit $rc
