// The paste and link executor: runs a pending paste or link from the idle hook.
#ifndef NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H
#define NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H

void run_pending_paste();

#endif  // NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H
