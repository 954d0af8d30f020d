#!/bin/sh
# Runs every JUnit 5 test class of rin_tests.jar in one virtual machine under
# -Xcheck:jni. Fails on a failed test, on no tests, and on any JNI warning.
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
java -Xcheck:jni -Djava.library.path="$QV_JAVA_DIR" -jar "$QV_JUNIT_CONSOLE" \
  --class-path "$QV_JAVA_DIR/rin.jar:$QV_JAVA_DIR/rin_tests.jar" --scan-class-path \
  --fail-if-no-tests --disable-banner --disable-ansi-colors --details=tree >"$log" 2>&1
rc=$?
cat "$log"
if grep -q "WARNING in native method" "$log"; then
  echo "JNI warning in native method" >&2
  exit 1
fi
exit $rc
