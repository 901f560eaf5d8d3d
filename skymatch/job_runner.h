// The Sky Match job runner: runs a pending Read Sky, Find Sun or Find Camera from the idle hook.
#ifndef NIMBRELLE_SKYMATCH_JOB_RUNNER_H
#define NIMBRELLE_SKYMATCH_JOB_RUNNER_H

void SM_RunPending();

#endif  // NIMBRELLE_SKYMATCH_JOB_RUNNER_H
