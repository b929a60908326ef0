-- The maker's cloud project as the loopback stand-in keeps it (tests/peers/cloud_rest.py):
-- the tables the desk program writes and reads through the REST interface, and the server
-- functions behind the customer portal function `project-api`.
create extension if not exists pgcrypto;

-- Pattern requests filed by shops. A repeated id (an upload whose reply was lost and that the
-- shop's watcher sent again) is kept once: the second insert succeeds without a second row.
create table shop_pattern_requests (
  id text primary key,
  created_at text,
  status text not null default 'open',
  year text not null,
  make text not null,
  model text not null,
  vehicle text not null default '',
  notes text not null default '',
  shop text not null default '',
  contact jsonb not null default '{}'::jsonb,
  source text not null default 'shop',
  machine_hint text not null default '',
  received_at timestamptz not null default now()
);
-- Each repeated upload is noted, so a test can tell how many replies were lost on the way.
create table shop_pattern_request_repeats (
  id text not null,
  at timestamptz not null default now()
);
create function shop_pattern_requests_keep_first() returns trigger language plpgsql as $$
begin
  perform pg_advisory_xact_lock(hashtext(new.id));
  if exists (select 1 from shop_pattern_requests where id = new.id) then
    insert into shop_pattern_request_repeats(id) values (new.id);
    return null;
  end if;
  return new;
end $$;
create trigger shop_pattern_requests_once before insert on shop_pattern_requests
  for each row execute function shop_pattern_requests_keep_first();

-- The company jobs portal's bookings, read by the desk with a portal user's session token.
create table jobs (
  id text primary key default gen_random_uuid()::text,
  organization_id text not null,
  status text not null default 'draft',
  notes text,
  title text,
  promised_at text,
  scheduled_date date,
  length_in text,
  width_in text,
  job_kind text,
  customer_name text,
  customer_email text,
  customer_phone text,
  vehicle_label text,
  source text not null default 'portal',
  vellumark_project_id text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
-- Sessions of company portal users: the token a shop pastes, and whose jobs it may read.
create table portal_sessions (
  access_token text primary key,
  organization_id text not null,
  expires_at timestamptz not null default now() + interval '1 hour'
);

-- Customer portals: one per project, addressed by a token of 192 random bits.
create table portals (
  token text primary key default encode(gen_random_bytes(24), 'hex'),
  project_id text not null,
  approval_token text unique,
  snapshot jsonb not null default '{}'::jsonb,
  shop jsonb not null default '{}'::jsonb,
  status text not null default 'open',
  approved_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create table portal_activity (
  id bigserial primary key,
  token text not null references portals(token),
  kind text not null,
  detail jsonb not null default '{}'::jsonb,
  at timestamptz not null default now()
);
create table portal_messages (
  id bigserial primary key,
  token text not null references portals(token),
  body text not null,
  at timestamptz not null default now()
);
-- What the cloud's e-mail service was asked to send (the stand-in sends nothing itself).
create table portal_emails (
  id bigserial primary key,
  token text not null references portals(token),
  to_address text not null,
  kind text not null,
  subject text not null,
  at timestamptz not null default now()
);

create function portal_fail(msg text) returns jsonb language sql as $$
  select jsonb_build_object('ok', false, 'error', msg) $$;

create function portal_create(p_project jsonb, p_shop jsonb) returns jsonb language plpgsql as $$
declare t text;
begin
  insert into portals(project_id, snapshot, shop)
    values (coalesce(p_project->>'id', ''), coalesce(p_project, '{}'), coalesce(p_shop, '{}'))
    returning token into t;
  insert into portal_activity(token, kind, detail) values (t, 'created', '{}');
  return jsonb_build_object('ok', true, 'portal_token', t);
end $$;

create function portal_email(p_token text, p_to text, p_kind text, p_stage text) returns jsonb
language plpgsql as $$
declare subj text := case when p_kind = 'ready' then 'Your vehicle is ready'
                          else 'Project update: ' || coalesce(p_stage, '') end;
begin
  insert into portal_emails(token, to_address, kind, subject) values (p_token, p_to, p_kind, subj);
  return jsonb_build_object('sent', true, 'to', p_to, 'kind', p_kind, 'subject', subj);
end $$;

create function portal_progress_update(p_token text, p_progress jsonb, p_inspection jsonb,
    p_status text, p_notify boolean, p_email text, p_shop jsonb) returns jsonb language plpgsql as $$
declare mail jsonb := null;
begin
  update portals set snapshot = snapshot || jsonb_build_object('progress', p_progress,
         'inspection', p_inspection, 'status', p_status), shop = coalesce(p_shop, shop),
         updated_at = now() where token = p_token;
  if not found then return portal_fail('Portal not found.'); end if;
  insert into portal_activity(token, kind, detail) values (p_token, 'progress', coalesce(p_progress, '{}'));
  if p_notify and coalesce(p_email, '') <> '' then
    mail := portal_email(p_token, p_email, 'status', p_progress->>'stage');
  end if;
  return jsonb_build_object('ok', true, 'email', mail);
end $$;

create function portal_inspection_update(p_token text, p_inspection jsonb, p_progress jsonb,
    p_status text, p_shop jsonb) returns jsonb language plpgsql as $$
begin
  update portals set snapshot = snapshot || jsonb_build_object('inspection', p_inspection,
         'progress', p_progress, 'status', p_status), updated_at = now() where token = p_token;
  if not found then return portal_fail('Portal not found.'); end if;
  insert into portal_activity(token, kind, detail)
    values (p_token, 'inspection', jsonb_build_object('status', p_inspection->>'status'));
  return jsonb_build_object('ok', true);
end $$;

create function portal_send_status_email(p_token text, p_email text, p_stage text, p_note text,
    p_kind text, p_shop jsonb) returns jsonb language plpgsql as $$
begin
  if not exists (select 1 from portals where token = p_token) then
    return portal_fail('Portal not found.');
  end if;
  return jsonb_build_object('ok', true, 'email', portal_email(p_token, p_email, p_kind, p_stage));
end $$;

create function portal_activity_list(p_token text) returns jsonb language plpgsql as $$
begin
  if not exists (select 1 from portals where token = p_token) then
    return portal_fail('Portal not found.');
  end if;
  return jsonb_build_object('ok', true,
    'activity', coalesce((select jsonb_agg(jsonb_build_object('kind', kind, 'detail', detail,
                 'at', at) order by id) from portal_activity where token = p_token), '[]'),
    'messages', coalesce((select jsonb_agg(jsonb_build_object('body', body, 'at', at) order by id)
                 from portal_messages where token = p_token), '[]'),
    'status', (select status from portals where token = p_token),
    'approved_at', (select approved_at from portals where token = p_token));
end $$;

-- Sending a project for approval: the project's own portal when it has one (the customer keeps
-- one page for the job, and the link already given on keeps working), else a new one. A project
-- sent again keeps its approval token and waits for a fresh answer.
create function portal_approval_create(p_project jsonb) returns jsonb language plpgsql as $$
declare t text; a text;
begin
  select token, approval_token into t, a from portals
    where token = coalesce(p_project->>'portal_token', '')
      and project_id = coalesce(p_project->>'id', '');
  if t is null then
    insert into portals(project_id) values (coalesce(p_project->>'id', '')) returning token into t;
  end if;
  a := coalesce(a, encode(gen_random_bytes(24), 'hex'));
  update portals set approval_token = a, status = 'pending_approval', approved_at = null,
         snapshot = snapshot || coalesce(p_project, '{}'), updated_at = now() where token = t;
  insert into portal_activity(token, kind, detail) values (t, 'sent_for_approval', '{}');
  return jsonb_build_object('ok', true, 'approval_token', a, 'portal_token', t);
end $$;

create function portal_approval_status(p_approval_token text) returns jsonb language plpgsql as $$
declare r portals;
begin
  select * into r from portals where approval_token = p_approval_token;
  if not found then return portal_fail('Approval not found.'); end if;
  return jsonb_build_object('ok', true, 'status', r.status, 'approved_at', r.approved_at);
end $$;

-- The customer's side: what the page shows, and the customer's answer.
create function portal_customer_view(p_token text) returns jsonb language sql as $$
  select jsonb_build_object('snapshot', snapshot, 'shop', shop, 'status', status,
                            'approved_at', approved_at)
  from portals where token = p_token or approval_token = p_token $$;

create function portal_customer_act(p_token text, p_decision text, p_message text) returns jsonb
language plpgsql as $$
declare t text;
begin
  select token into t from portals where token = p_token or approval_token = p_token;
  if t is null then return portal_fail('Portal not found.'); end if;
  if p_decision in ('approve', 'decline') then
    update portals set status = case when p_decision = 'approve' then 'approved' else 'declined' end,
           approved_at = case when p_decision = 'approve' then now() else null end,
           updated_at = now() where token = t;
    insert into portal_activity(token, kind, detail)
      values (t, case when p_decision = 'approve' then 'approved' else 'declined' end, '{}');
  end if;
  if coalesce(trim(p_message), '') <> '' then
    insert into portal_messages(token, body) values (t, p_message);
  end if;
  return jsonb_build_object('ok', true);
end $$;
