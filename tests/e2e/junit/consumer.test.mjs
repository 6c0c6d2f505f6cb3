// The scenario runner's JUnit report read back by a JUnit consumer from npm
// (junit-to-ctrf, which CI dashboards use to turn JUnit XML into their own
// report): the counts, the names and the failing step's message as such a
// tool sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { convertJUnitToCTRFReport } from 'junit-to-ctrf';

const sim = process.env.BRIDGETERM_SIM;
const elf = process.env.BRIDGETERM_ELF;

// The files in a directory of the test's own, removed when the test `t`
// is done, passed or failed.
function scenarios(t, files) {
  const dir = mkdtempSync(join(tmpdir(), 'bridgeterm-junit-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const paths = Object.entries(files).map(([name, text]) => {
    const p = join(dir, name);
    writeFileSync(p, text);
    return p;
  });
  return { dir, paths };
}

// Runs bridgeterm-sim on the scenarios; returns the exit status and the
// report as the consumer reads it.
async function play(dir, paths) {
  const junit = join(dir, 'report.xml');
  const args = paths.flatMap((p) => ['--scenario', p]).concat(['--junit', junit, elf]);
  let status = 0;
  try {
    execFileSync(sim, args, { stdio: 'pipe' });
  } catch (e) {
    status = e.status;
  }
  const report = await convertJUnitToCTRFReport(junit, { outputPath: join(dir, 'ctrf.json'), log: false });
  return { status, report, xml: readFileSync(junit, 'utf8') };
}

const passing = `name: rev answers
steps:
  - send-line: rev
  - expect-serial-now: "0x2121, 0x21 , 0x21"
`;
const failing = `name: a text that never comes
steps:
  - send-line: dia
  - wait-serial: "CH1 UV"
    timeout: 50ms
`;

test('a passed and a failed scenario: counts, names and the failing step', async (t) => {
  const { dir, paths } = scenarios(t, { 'pass.yaml': passing, 'fail.yaml': failing });
  const { status, report } = await play(dir, paths);
  assert.equal(status, 1);
  const { summary, tests } = report.results;
  assert.equal(summary.tests, 2);
  assert.equal(summary.passed, 1);
  assert.equal(summary.failed, 1);
  const byName = Object.fromEntries(tests.map((t) => [t.name, t]));
  assert.equal(byName['rev answers'].status, 'passed');
  const failed = byName['a text that never comes'];
  assert.equal(failed.status, 'failed');
  assert.match(failed.message, /fail\.yaml:4:5: wait-serial "CH1 UV": expected "CH1 UV" within 50 ms, seen not printed/);
  assert.match(failed.trace ?? '', /console: +.*dia\\r\\n>0xDFDF/);
});

test('a file with a mistake: reported as an error, the others not run', async (t) => {
  const { dir, paths } = scenarios(t, { 'good.yaml': passing, 'bad.yaml': 'steps:\n  - delay: 5 parsecs\n' });
  const { status, report } = await play(dir, paths);
  assert.equal(status, 2);
  const { summary, tests } = report.results;
  assert.equal(summary.tests, 2);
  assert.equal(summary.skipped, 1);
  assert.equal(summary.failed, 1);
  const bad = tests.find((t) => t.status === 'failed');
  assert.match(bad.message, /bad\.yaml:2:12: delay must be a duration with its unit/);
});
