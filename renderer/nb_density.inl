// Part of the shared renderer text; compiled only through nb_shared.inl.
